// Byte-exact writer of Photoshop files (PSD and the large-document PSB) for tests. Every file the
// Photoshop checks read is made here from a pixel function, so a check knows the value it must
// get back. The writer stores what it is told, even numbers no reader accepts (a 7-bit depth, an
// unknown compression), because the refusal checks need exactly those files.
//
// Depends on the standard library and zlib only: the codec library's own unit tests compile this
// same file, so both test layers build their fixtures with one writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::psdtest {

// Append-only big-endian byte writer; every call returns the writer so calls chain.
class Be {
public:
    Be& U16(int32_t value);  // low 16 bits; a negative value gives its two's complement
    Be& U32(int64_t value);  // low 32 bits
    Be& U64(int64_t value);
    Be& Ascii(std::string_view s);  // low 8 bits of each character
    Be& Bytes(const std::vector<uint8_t>& b);
    size_t Size() const { return bytes_.size(); }
    const std::vector<uint8_t>& View() const { return bytes_; }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// One file to build. The defaults are a 4 x 3 RGB picture, 8 bits, three channels, raw data,
// every sample 0, no resources and no layer information (76 bytes as PSD, 80 as PSB).
struct PsdFile {
    int Version = 1;  // 1 PSD, 2 PSB (wider lengths)
    int Width = 4;
    int Height = 3;
    int Depth = 8;        // rows pack 1, 8 and 16 as such; every other value as 32
    int Mode = 3;         // written unchanged
    int Channels = 3;     // header count and planes stored
    int Compression = 0;  // 0 raw, 1 PackBits, 2 ZIP, 3 ZIP with prediction; others as 2
    // Stored sample of (channel, x, y); a 32-bit float sample is given as its bit pattern.
    std::function<int(int, int, int)> Pixel = [](int, int, int) { return 0; };
    std::vector<uint8_t> ColorModeData;
    std::vector<std::pair<int, std::vector<uint8_t>>> Resources;  // (id, data), in order
    std::optional<int32_t> LayerCount;  // absent: empty layer and mask section
    bool LayerCountInBlock = false;     // count in an "Lr16"/"Lr32" block instead

    std::vector<uint8_t> Build() const;
    // One packed row: (Width * Depth + 7) / 8 bytes.
    std::vector<uint8_t> Row(int channel, int y) const;
    // The row after the ZIP-with-prediction filter; the argument is left alone.
    std::vector<uint8_t> Predict(const std::vector<uint8_t>& row) const;
};

// PackBits as Photoshop writes it: runs of three or more equal bytes, up to 128, else literals
// of up to 128 bytes.
std::vector<uint8_t> PackBits(const std::vector<uint8_t>& data);

// The 17-byte payload of the version-information resource (1057); flag = has real merged data.
std::vector<uint8_t> VersionInfo(bool flag);

// Payload of a thumbnail resource (1036, or 1033 for the old BGR form): 28-byte header + JPEG.
std::vector<uint8_t> Thumbnail(const std::vector<uint8_t>& jpeg, int width, int height);

// Expected values.
int Exp16(int v);         // 8-bit value of a 16-bit sample
int Srgb(double v);       // 8-bit sRGB value of a linear sample
int Matte(int c, int a);  // colour c at alpha a flattened over white

// Sample patterns shared by the checks. AlphaSample throws std::out_of_range outside its four
// pixels and channels 0..3.
int AlphaSample(int c, int x, int y);
int Rgb8Sample(int c, int x, int y);
int Rgb16Sample(int c, int x, int y);

// Big-endian 32-bit value; throws std::out_of_range when the four bytes are not all inside.
uint32_t ReadBe32(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace lumora::psdtest
