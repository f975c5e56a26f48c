// What one batch conversion is asked to do (BatchSettings, with the policy for outputs whose
// target already exists) and what it did (BatchResult). Both are plain value records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Utf8Text.h"
#include "export/ExportOptions.h"

namespace lumora {

enum class ExistingFilePolicy : int32_t {
    Skip = 0,      // leave the old file and do not convert this picture
    Replace = 1,   // send the old file to the trash and put the new one in its place
    KeepBoth = 2,  // keep the old file and save the new one under a free numbered name
};

struct BatchSettings {
    ExportOptions Options;
    // Folder for all outputs; none means a folder "converted" next to each picture. Used as
    // given: a relative folder is relative to the current directory.
    std::optional<std::string> OutputFolder;
    ExistingFilePolicy Existing = ExistingFilePolicy::KeepBoth;
    std::string Suffix;  // appended to each output's file name before the extension

    bool operator==(const BatchSettings&) const = default;
    // A suffix stays inside the output's file name: no "/" (which would lead the output out of
    // its folder), no control character (NUL would cut the name short; a line break or an escape
    // makes a name that listings, scripts and terminals show as something else), neither the C1
    // controls U+0080 to U+009F (U+0085 is a line break) nor the line and paragraph separators
    // U+2028 and U+2029, and nothing that is not UTF-8, which file managers show as a
    // replacement character or refuse to show at all.
    static bool SuffixAllowed(std::string_view suffix) {
        if (!IsValidUtf8(suffix)) return false;
        for (size_t i = 0; i < suffix.size();) {
            const uint32_t c = NextCodePoint(suffix, i);
            if (c == '/' || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
                return false;
        }
        return true;
    }
    // Why a suffix is refused, for messages ("The suffix cannot hold ...").
    static constexpr const char* kSuffixRule = "a /, a line break or another control character";
    // "BatchSettings { Options = ..., OutputFolder = ..., Existing = ..., Suffix = ... }"
    std::string ToString() const;
};

struct BatchResult {
    int32_t Converted = 0;
    int32_t Skipped = 0;
    int32_t Failed = 0;
    int32_t Recycled = 0;  // converted files whose old target went to the trash
    int32_t Numbered = 0;  // converted under Replace, but numbered: the old target stayed
    int64_t BytesIn = 0;
    int64_t BytesOut = 0;
    bool Cancelled = false;
    // Leftover ".part" files of an earlier run that was killed, removed from the output folders
    // before this run began.
    int32_t LeftoversRemoved = 0;
    // (source path as given, message), in the order the failures were recorded.
    std::vector<std::pair<std::string, std::string>> Errors;
};

}  // namespace lumora
