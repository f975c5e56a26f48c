#include <cstdlib>
#include <string>
#include <vector>

#include "app/Program.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const int code = lumora::Program::Main(args);
    // "--version" has written its line straight to the descriptor: it ends here, without the
    // static objects' destructors, which would only touch pages of their own.
    if (!args.empty() && args[0] == "--version") std::_Exit(code);
    return code;
}
