// The "exr" suite: OpenEXR pictures reach the viewer with the right size, their linear values
// encoded for the screen, scaled into a box with values above 1 clipped, and damaged files fail
// with a sentence instead of a crash. Its files are written byte by byte here (Build), so the
// checks never depend on the library that reads them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora {

class ExrTests {
public:
    static void Run();

    // Linear-light R, G, B, A of column x, row y.
    using PixelFunction = std::function<std::array<float, 4>(int32_t x, int32_t y)>;

    // A single-part scan-line file without compression and four half channels (A, B, G, R):
    // header of eight attributes (end of header at byte 330, whatever the size), line offset
    // table, then one block per row.
    static std::vector<uint8_t> Build(int32_t width, int32_t height, const PixelFunction& pixel);
    // The 16 bytes of a box2i value.
    static std::vector<uint8_t> Box(int32_t xMin, int32_t yMin, int32_t xMax, int32_t yMax);
    // One attribute: name, 0, type, 0, 32-bit size, value.
    static void Attribute(const std::string& name, const std::string& type,
                          const std::vector<uint8_t>& value, std::vector<uint8_t>& writer);
    // A float as half precision, rounded to nearest with ties to even.
    static uint16_t Half(float value);
};

}  // namespace lumora
