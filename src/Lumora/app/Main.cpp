#include <string>
#include <vector>

#include "app/Program.h"
#include "window/Window.h"

int main(int argc, char** argv) {
    // Before anything touches Xlib: the GPU layer uses the display from threads of its own.
    lumora::win::PrepareThreads();
    std::vector<std::string> args(argv + 1, argv + argc);
    return lumora::Program::Main(args);
}
