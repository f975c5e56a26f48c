#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/Program.h"

int main(int argc, char** argv) {
    // "--version" has written its line straight to the descriptor when Main returns: it ends
    // there, without the static objects' destructors, which would only touch pages of their own.
    if (argc == 2 && std::string_view(argv[1]) == "--version")
        std::_Exit(lumora::Program::Main({argv[1]}));
    std::vector<std::string> args(argv + 1, argv + argc);
    return lumora::Program::Main(args);
}
