#include "files/RenameRules.h"

#include <array>
#include <cstdint>
#include <vector>

#include "common/Utf8Text.h"

namespace lumora {

namespace {

constexpr size_t kMaxUnits = 200;
// The longest file name ext4, XFS, Btrfs and most others store.
constexpr size_t kMaxBytes = 255;
constexpr int32_t kPromptLines = 2;
constexpr int32_t kPromptMaxLength = 255;

constexpr std::array<std::string_view, 22> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// The white space of the name rules: Unicode's separators and the ASCII controls that count as
// space, as "blank" is understood where the rules come from.
bool IsWhiteSpace(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool IsForbidden(unsigned char c) {
    return c < 32 || c == '"' || c == '<' || c == '>' || c == '|' || c == ':' || c == '*' ||
           c == '?' || c == '\\' || c == '/';
}

std::vector<uint32_t> CodePoints(std::string_view valid) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < valid.size())
        out.push_back(NextCodePoint(valid, i));
    return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> RenameRules::Validate(std::string_view name) {
    const std::string valid = ValidUtf8(name);
    const std::vector<uint32_t> points = CodePoints(valid);
    bool blank = true;
    for (uint32_t c : points)
        blank = blank && IsWhiteSpace(c);
    if (blank) return "Type a name.";
    if (Utf16Length(valid) > kMaxUnits || name.size() > kMaxBytes) return "That name is too long.";
    for (char c : name)
        if (IsForbidden(static_cast<unsigned char>(c)))
            return "A name cannot contain / : * ? \" < > | or a backslash.";
    if (name.back() == '.' || name.back() == ' ' || name.front() == ' ')
        return "A name cannot start with a space or end with a dot or a space.";
    std::string_view head = valid;
    if (const size_t dot = head.find('.'); dot != std::string_view::npos)
        head = head.substr(0, dot);
    std::vector<uint32_t> headPoints = CodePoints(head);
    while (!headPoints.empty() && IsWhiteSpace(headPoints.back()))
        headPoints.pop_back();
    std::string trimmed;
    for (uint32_t c : headPoints)
        AppendUtf8(trimmed, c);
    for (std::string_view device : kDeviceNames)
        if (EqualsIgnoringAsciiCase(trimmed, device))
            return "That name is reserved for a device on Windows drives and shares.";
    return std::nullopt;
}

NameSplit RenameRules::Split(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return {std::string(dot == std::string_view::npos ? name : name.substr(0, dot)), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

PromptRequest RenameRules::Request(
    const std::string& stem, const std::string& extension,
    std::function<std::optional<std::string>(const std::string&)> check,
    std::function<void(const std::string&)> accept) {
    PromptRequest r;
    r.Title = "Rename";
    r.Text = stem;
    r.Selection =
        std::pair<int32_t, int32_t>(0, static_cast<int32_t>(Utf16Length(ValidUtf8(stem))));
    r.Hint = extension.empty() ? "Enter renames, Esc cancels."
                               : "Keeps " + extension + ". Enter renames, Esc cancels.";
    r.AcceptLabel = "Rename";
    r.Lines = kPromptLines;
    r.MaxLength = kPromptMaxLength;
    // A name that is not valid UTF-8 is shown with U+FFFD in place of its odd bytes. Text that
    // comes back as it was shown is the file's own name, so Enter without an edit renames
    // nothing instead of writing the replacement characters to disk.
    const std::string shown = ValidUtf8(stem);
    auto own = [stem, shown](const std::string& typed) { return typed == shown ? stem : typed; };
    const bool oddBytes = shown != stem;
    r.Check = [check = std::move(check), extension, own, oddBytes,
               shown](const std::string& typed) -> std::optional<std::string> {
        // The unedited odd name is the file's own: it stands on disk already.
        if (!(oddBytes && typed == shown)) {
            if (std::optional<std::string> refusal = Validate(typed)) return refusal;
        }
        const std::string name = own(typed);
        // The kept extension joins the typed stem in the file's name, which must fit too.
        if (name.size() + extension.size() > kMaxBytes) return "That name is too long.";
        return check ? check(name) : std::nullopt;
    };
    r.Accept = [accept = std::move(accept), own](const std::string& typed) {
        if (accept) accept(own(typed));
    };
    return r;
}

}  // namespace lumora
