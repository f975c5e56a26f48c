// One error report: what failed, when, on which program and system, and the failure's texts
// with everything personal removed. A value: copy it and replace a text to make a variant (the
// upload shortens copies). Texts are UTF-8; a text without a value only comes from a file
// written elsewhere (JSON null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/UtcTime.h"

namespace lumora {

struct ErrorReport {
    using Text = std::optional<std::string>;

    int32_t Schema = 0;  // format version; the program writes 1
    Text Id;             // 32 lower-case hexadecimal digits of a random version 4 UUID
    Text Kind;           // "fatal", "window", "drawing", "background", "graphics", ...
    UtcTime Utc;         // when the report was made
    Text Version;        // "Lumora " + the program version
    Text Os;             // "Linux " + the kernel's release numbers
    Text Runtime;        // "glibc " + its version
    Text Gpu;
    Text Display;
    Text Panels;
    Text Error;    // type and message, scrubbed, at most 2,003 UTF-16 units
    Text Stack;    // the failure's whole text, scrubbed, at most 16,003
    Text Details;  // the caller's text, scrubbed, at most 8,003

    bool operator==(const ErrorReport&) const = default;
};

}  // namespace lumora
