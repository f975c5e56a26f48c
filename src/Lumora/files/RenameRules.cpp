#include "files/RenameRules.h"

#include <algorithm>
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

// One character of a name as the prompt shows it, and the bytes on disk it stands for: its own
// UTF-8, or for a byte that does not decode the U+FFFD that ValidUtf8 shows in its place.
struct Shown {
    uint32_t Point;
    std::string_view Bytes;
};

std::vector<Shown> ShownCharacters(std::string_view name) {
    std::vector<Shown> out;
    for (size_t i = 0; i < name.size();) {
        const size_t start = i;
        const uint32_t point = NextCodePoint(name, i);
        out.push_back({point, name.substr(start, i - start)});
    }
    return out;
}

// A typed text longer than this cannot be a file name (the rules stop at 200 units); its
// characters are not matched against the old name, so the table below stays small.
constexpr size_t kMaxMatched = 1024;

// For each character of `typed`, the index of the character of `old` it is kept from, or -1
// for a character the edit brought in: a longest common subsequence, so every character the
// edit left alone is matched whatever was inserted or deleted around it.
std::vector<int> KeptFrom(const std::vector<Shown>& old, const std::vector<uint32_t>& typed) {
    const size_t n = old.size(), m = typed.size();
    std::vector<int> from(m, -1);
    if (m > kMaxMatched) return from;
    // table[i][j]: the longest common subsequence of old[i..] and typed[j..].
    std::vector<uint16_t> table((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint16_t& { return table[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            at(i, j) = old[i].Point == typed[j] ? static_cast<uint16_t>(at(i + 1, j + 1) + 1)
                                                : std::max(at(i + 1, j), at(i, j + 1));
    for (size_t i = 0, j = 0; i < n && j < m;) {
        if (old[i].Point == typed[j]) {
            from[j++] = static_cast<int>(i++);
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return from;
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

std::optional<std::string> RenameRules::NameFromEdit(std::string_view original,
                                                     std::string_view typed) {
    if (IsValidUtf8(original)) return std::string(typed);
    const std::vector<Shown> old = ShownCharacters(original);
    const std::vector<uint32_t> points = CodePoints(ValidUtf8(typed));
    const std::vector<int> from = KeptFrom(old, points);
    std::string name;
    for (size_t j = 0; j < points.size(); ++j) {
        if (from[j] >= 0) {
            name += old[static_cast<size_t>(from[j])].Bytes;
        } else if (points[j] == 0xFFFD) {
            return std::nullopt;
        } else {
            AppendUtf8(name, points[j]);
        }
    }
    // Odd bytes that the edit brought together (by deleting what stood between them) may now
    // decode as a character the user never saw: such a name is not the one typed.
    if (ValidUtf8(name) != ValidUtf8(typed)) return std::nullopt;
    return name;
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
                               : "Keeps " + ValidUtf8(extension) + ". Enter renames, Esc cancels.";
    r.AcceptLabel = "Rename";
    r.Lines = kPromptLines;
    r.MaxLength = kPromptMaxLength;
    // A name that is not valid UTF-8 is shown with U+FFFD in place of its odd bytes; every
    // answer is turned back into bytes by NameFromEdit, so the odd bytes the edit kept are
    // written as they were and Enter without an edit renames nothing.
    const std::string shown = ValidUtf8(stem);
    const bool oddBytes = shown != stem;
    auto own = [stem](const std::string& typed) { return NameFromEdit(stem, typed); };
    r.Check = [check = std::move(check), extension, own, oddBytes,
               shown](const std::string& typed) -> std::optional<std::string> {
        const std::optional<std::string> name = own(typed);
        if (!name) {
            if (std::optional<std::string> refusal = Validate(typed)) return refusal;
            return std::string(kUnreadableAdded);
        }
        // The unedited odd name is the file's own: it stands on disk already. Any other name
        // is judged by the bytes it will have on disk.
        if (!(oddBytes && typed == shown)) {
            if (std::optional<std::string> refusal = Validate(*name)) return refusal;
        }
        // The kept extension joins the typed stem in the file's name, which must fit too.
        if (name->size() + extension.size() > kMaxBytes) return "That name is too long.";
        return check ? check(*name) : std::nullopt;
    };
    r.Accept = [accept = std::move(accept), own](const std::string& typed) {
        // The check refused a text that makes no name; the prompt never accepts one.
        if (const std::optional<std::string> name = own(typed); name && accept) accept(*name);
    };
    return r;
}

}  // namespace lumora
