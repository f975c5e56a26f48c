// Facts of the eight export formats: extension, display name, whether they keep alpha and
// whether the quality setting means anything for them; and the parser of format words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "export/ExportOptions.h"

namespace lumora {

class ExportFormats {
public:
    // For a value outside the enumeration these answer as PNG does (".png", "PNG", alpha, no
    // quality), so a damaged settings value still names a sensible file.
    static std::string Extension(ExportFormat format);
    static std::string Name(ExportFormat format);
    static bool HasAlpha(ExportFormat format);
    static bool UsesQuality(ExportFormat format);
    // Trims white space, then leading dots; ignores ASCII case. "jpg", ".JPEG", "webpll",
    // "webp-lossless", "tif" ... are understood; anything else gives nullopt.
    static std::optional<ExportFormat> Parse(std::string_view text);
};

}  // namespace lumora
