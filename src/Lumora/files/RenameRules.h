// The rules a new file name must pass, and the rename prompt built on them. The rules are those
// of Windows file names, so that a renamed picture stays usable when it is copied to a Windows
// drive or share; lengths count UTF-16 code units, as every user-facing limit does, and a name
// must also fit the 255 bytes Linux file systems allow.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/PromptRequest.h"

namespace lumora {

struct NameSplit {
    std::string Stem;
    std::string Extension;  // from the last dot, dot included; empty when the dot is last
    bool operator==(const NameSplit&) const = default;
};

class RenameRules {
public:
    // The message of the first rule `name` breaks, nothing when it is fine. In order: blank
    // ("Type a name."); over 200 UTF-16 units or 255 UTF-8 bytes ("That name is too long.");
    // a forbidden character (control characters, / : * ? " < > | and backslash); a leading
    // space or a trailing dot or space; a reserved device name (CON, PRN, AUX, NUL, COM1-9,
    // LPT1-9, any case) before the first dot, trailing blanks removed.
    static std::optional<std::string> Validate(std::string_view name);

    // The file-name part of `path` (after the last '/') as stem and extension.
    static NameSplit Split(std::string_view path);

    // The bytes of the name that `typed` makes of the old name `original`. A name that is not
    // UTF-8 is shown (and edited) with one U+FFFD for each byte that does not decode; each of
    // those the edit kept stands for its old byte again, wherever the edit moved it, so the
    // unreadable parts stay as they were around the edited text. Nothing when `typed` holds a
    // U+FFFD that stands for none of them (pasted or typed in), or when odd bytes brought
    // together would decode as another character: either name would differ from what the user
    // sees. A UTF-8 `original` gives `typed` unchanged.
    static std::optional<std::string> NameFromEdit(std::string_view original,
                                                   std::string_view typed);
    static constexpr const char* kUnreadableAdded =
        "A \xEF\xBF\xBD can only stay where it was: it stands for a part of the old name that "
        "could not be read.";

    // The rename prompt for a file named stem + extension: the user edits the stem only. `check`
    // is the caller's own test of a typed stem (no other file has that name); the name rules
    // always speak first, and the stem with the kept extension must fit 255 bytes. `check` and
    // `accept` receive the stem's bytes as NameFromEdit makes them.
    static PromptRequest Request(
        const std::string& stem, const std::string& extension,
        std::function<std::optional<std::string>(const std::string&)> check,
        std::function<void(const std::string&)> accept);
};

}  // namespace lumora
