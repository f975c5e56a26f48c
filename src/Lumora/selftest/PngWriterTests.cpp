// The "png" suite: a tiny picture through the own PNG writer into a file of the scratch root.
#include <fstream>
#include <iterator>
#include <vector>

#include "export/PngWriter.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

void PngWriterTests::Run() {
    const std::string path = SelfTest::Join(SelfTest::Root(), "t.png");
    std::vector<uint8_t> pixels(64);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i * 7) % 256);
    {
        // Closed at the end of this block on every path, also when the writer throws.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
        if (!f) throw std::ios_base::failure("cannot create " + path);
        PngWriter::Write(f, 4, 4, pixels, 16);
        f.flush();
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    SelfTest::Check(bytes.size() > 40, "png has content");
    SelfTest::Check(bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' &&
                        bytes[3] == 'G',
                    "png signature");
}

}  // namespace lumora
