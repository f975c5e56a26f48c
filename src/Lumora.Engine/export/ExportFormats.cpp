#include "ExportFormats.h"

#include <array>

#include "formats/DecodeFormats.h"

namespace lumora {

namespace {

// A written file takes the first extension of its format in the format table, so every file
// the exporter names is one the program opens again.
struct Row {
    ExportFormat format;
    FormatId written;
    const char* name;
    bool hasAlpha;
    bool usesQuality;
    std::array<const char*, 2> words;  // nullptr when a format has one word only
};

constexpr std::array<Row, 8> kRows = {{
    {ExportFormat::Png, FormatId::Png, "PNG", true, false, {"png", nullptr}},
    {ExportFormat::Jpeg, FormatId::Jpeg, "JPEG", false, true, {"jpg", "jpeg"}},
    {ExportFormat::Webp, FormatId::WebP, "WebP", true, true, {"webp", nullptr}},
    {ExportFormat::WebpLossless,
     FormatId::WebP,
     "WebP (lossless)",
     true,
     false,
     {"webpll", "webp-lossless"}},
    {ExportFormat::Tiff, FormatId::Tiff, "TIFF", true, false, {"tif", "tiff"}},
    {ExportFormat::Bmp, FormatId::Bmp, "BMP", false, false, {"bmp", nullptr}},
    {ExportFormat::Tga, FormatId::Tga, "TGA", true, false, {"tga", nullptr}},
    {ExportFormat::Dds, FormatId::Dds, "DDS", true, true, {"dds", nullptr}},
}};

const Row& RowOf(ExportFormat format) {
    auto i = static_cast<int32_t>(format);
    return (i >= 0 && i < static_cast<int32_t>(kRows.size())) ? kRows[static_cast<size_t>(i)]
                                                              : kRows[0];
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string ExportFormats::Extension(ExportFormat format) {
    return std::string(DecodeFormats::Of(RowOf(format).written).Extensions.front());
}
std::string ExportFormats::Name(ExportFormat format) {
    return RowOf(format).name;
}
bool ExportFormats::HasAlpha(ExportFormat format) {
    return RowOf(format).hasAlpha;
}
bool ExportFormats::UsesQuality(ExportFormat format) {
    return RowOf(format).usesQuality;
}

std::optional<ExportFormat> ExportFormats::Parse(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    std::string word(text);
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const Row& row : kRows)
        for (const char* w : row.words)
            if (w && word == w) return row.format;
    return std::nullopt;
}

}  // namespace lumora
