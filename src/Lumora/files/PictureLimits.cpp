#include "files/PictureLimits.h"

#include "image/DecodedImage.h"

namespace lumora {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kIhdrEnd = 24;

int32_t ReadSide(std::span<const uint8_t> b, size_t at) {
    const uint32_t v = static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
                       static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
    return v > 0x7FFFFFFFu ? INT32_MAX : static_cast<int32_t>(v);
}

std::string SizeText(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

bool PictureLimits::TooLarge(int64_t width, int64_t height) {
    return width > MaxSide || height > MaxSide;
}

std::string PictureLimits::Refusal(int64_t width, int64_t height) {
    return "This picture is " + SizeText(width, height) +
           "; Lumora 1.0 can save and edit pictures up to " + std::to_string(MaxSide) +
           " pixels on a side.";
}

std::string PictureLimits::PasteRefusal(int64_t width, int64_t height) {
    return "The pasted picture is " + SizeText(width, height) +
           "; Lumora can show pictures up to " + std::to_string(MaxSide) + " pixels on a side.";
}

std::optional<std::string> PictureLimits::RefusalFor(const DecodedImage& image) {
    if (!TooLarge(image.SourceWidth(), image.SourceHeight())) return std::nullopt;
    return Refusal(image.SourceWidth(), image.SourceHeight());
}

std::optional<PictureSize> PictureLimits::PngSize(std::span<const uint8_t> bytes) {
    if (bytes.size() < kIhdrEnd) return std::nullopt;
    for (size_t i = 0; i < sizeof kPngSignature; ++i)
        if (bytes[i] != kPngSignature[i]) return std::nullopt;
    if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R')
        return std::nullopt;
    return PictureSize{ReadSide(bytes, 16), ReadSide(bytes, 20)};
}

}  // namespace lumora
