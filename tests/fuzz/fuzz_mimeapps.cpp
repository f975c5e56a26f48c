// libFuzzer target of the mimeapps.list editor, fed any text as the user's list. Beyond not
// crashing: an unedited list is written back byte for byte; our entry, added, is in the type's
// effective line (once, when it was not there before) and a second add changes nothing; the
// written text reads back with the same entries; after our removal our entry is nowhere in the
// group; and every line outside our group's name that is no key line (comments, blank lines,
// other headers, odd lines) is still there, in its order. A line that names another program
// ahead of ours keeps it ahead, and our removal takes that program back out with our entry,
// never one the user listed (unless the input already holds a group marked as ours). Removal by
// the record of the lines Add wrote does the same whatever the input holds (unless it holds
// such a line already).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_broken.h"
#include "xdg/MimeApps.h"

namespace {

using lumora::xdg::MimeApps;
using Items = std::vector<std::string>;

constexpr const char* kId = "lumora.desktop";
constexpr const char* kType = "image/png";
constexpr const char* kPinned = "image/jpeg";
constexpr const char* kFirst = "eog.desktop";

using lumora::fuzz::Broken;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string Stripped(const std::string& line) {
    const size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return line.substr(a, line.find_last_not_of(" \t\r") + 1 - a);
}

// `part` appears in `whole` in its order (not necessarily side by side).
bool InOrder(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    size_t j = 0;
    for (const std::string& line : whole)
        if (j < part.size() && line == part[j]) ++j;
    return j == part.size();
}

size_t Count(const Items& items, const std::string& id) {
    size_t n = 0;
    for (const std::string& item : items)
        n += item == id;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    MimeApps list = MimeApps::Parse(text);
    if (list.Text() != text) Broken("an unedited list is not written back as it was");

    // The lines that must stay: those without "=" outside every group of our name (a group of
    // our name may go whole, blank lines and all, when it held nothing but our entries).
    const std::string group = MimeApps::AddedGroup;
    std::vector<std::string> kept;
    bool inOurs = false;
    for (const std::string& line : Lines(text)) {
        const std::string s = Stripped(line);
        if (s.size() >= 2 && s.front() == '[' && s.back() == ']') inOurs = s == "[" + group + "]";
        if (!inOurs && line.find('=') == std::string::npos) kept.push_back(line);
    }

    const bool listedBefore = Count(list.Effective(group, kType).value_or(Items{}), kId) != 0;
    list.Add(group, kType, kId);
    const size_t listed = Count(list.Effective(group, kType).value_or(Items{}), kId);
    if (listed == 0 || (!listedBefore && listed != 1) || !list.HasLine(group, kType))
        Broken("an added entry is not in the type's effective line, once");
    const std::string added = list.Text();
    list.Add(group, kType, kId);
    if (list.Text() != added) Broken("adding a listed entry again changed the list");
    const MimeApps reread = MimeApps::Parse(added);
    if (reread.Entries(group, kType) != list.Entries(group, kType) ||
        reread.Effective(group, kType) != list.Effective(group, kType))
        Broken("the written list reads back with other entries");

    // A type another program opens: that program stays ahead of ours.
    Items pinnedBefore = list.Entries(group, kPinned);
    std::erase(pinnedBefore, std::string(kId));
    const Items pinnedLine = list.Effective(group, kPinned).value_or(Items{});
    const std::optional<std::string> written = list.Add(group, kPinned, kId, kFirst);
    const Items pinned = list.Effective(group, kPinned).value_or(Items{});
    if (Count(pinned, kId) == 0) Broken("an entry added behind another program is not listed");
    if (pinnedLine.empty() && pinned != Items{kFirst, kId})
        Broken("a new line does not name the other program ahead of ours");
    if (written && *written != std::string(kPinned) + "=" + kFirst + ";" + kId + ";")
        Broken("Add names another line than the one it wrote");

    MimeApps recorded = list;
    recorded.RemoveExcept(group, kId, {}, written ? std::vector<std::string>{*written} : Items{});
    const std::string value = std::string(kFirst) + ";" + kId + ";";
    if (Count(recorded.Entries(group, kType), kId) != 0 ||
        Count(recorded.Entries(group, kPinned), kId) != 0)
        Broken("an entry removed by the record is still listed");
    if (!MimeApps::Parse(text).HasLine(group, kPinned, value) &&
        recorded.Entries(group, kPinned) != pinnedBefore)
        Broken("removal by the record left or took another program's entry");

    list.RemoveExcept(group, kId, {});
    if (Count(list.Entries(group, kType), kId) != 0) Broken("a removed entry is still listed");
    if (text.find(MimeApps::OwnMark) == std::string::npos &&
        list.Entries(group, kPinned) != pinnedBefore)
        Broken("our removal left or took another program's entry");
    const std::string removed = list.Text();
    if (Count(MimeApps::Parse(removed).Entries(group, kType), kId) != 0)
        Broken("a removed entry comes back when the list is read again");
    if (!InOrder(kept, Lines(removed))) Broken("a line that was not ours went or moved");
    return 0;
}
