// Writes the seed corpus of every fuzz target: <out>/<target>/<seed name>.
//   make_seeds <out folder>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "seeds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out folder>\n", argv[0]);
        return 2;
    }
    try {
        for (const std::string& target : lumora::fuzz::Targets()) {
            const std::filesystem::path folder = std::filesystem::path(argv[1]) / target;
            std::filesystem::create_directories(folder);
            for (const lumora::fuzz::Seed& seed : lumora::fuzz::Seeds(target)) {
                std::ofstream f(folder / seed.name, std::ios::binary | std::ios::trunc);
                f.write(reinterpret_cast<const char*>(seed.bytes.data()),
                        static_cast<std::streamsize>(seed.bytes.size()));
                if (!f) throw std::runtime_error("cannot write " + (folder / seed.name).string());
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
