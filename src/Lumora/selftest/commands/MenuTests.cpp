// Index: [SECTION] Source tree, [SECTION] Menu table, [SECTION] Lines, [SECTION] Keys,
// [SECTION] Notices.
//
// Commands here are made through Make, never assigned to a member named Id or passed to Add as
// a quoted text, so the source scan of this very file counts none of them.
#include "selftest/commands/MenuTests.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "commands/CommandRegistry.h"
#include "commands/EditTools.h"
#include "common/FileRead.h"
#include "panels/LicenceNotices.h"
#include "panels/MenuBar.h"
#include "selftest/SelfTest.h"
#include "text/Regex.h"
#include "ui/VirtualKeys.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

// An assignment of a quoted id to a member Id, or a quoted id as the first argument of Add.
constexpr std::string_view kIdPattern =
    R"re((?:\bId\s*=\s*|\bAdd\(\s*)"([a-z][a-z0-9-]*)"\s*[,;}])re";

// The whole file as bytes; refuses anything but a regular file (a FIFO would hang the suite).
std::string ReadText(const std::string& path) {
    ReadOnlyFile file(path);
    std::string text(static_cast<size_t>(file.Length()), '\0');
    int64_t got = 0;
    while (got < file.Length()) {
        const int64_t n = ReadAt(file.Fd(), reinterpret_cast<uint8_t*>(text.data()) + got,
                                 file.Length() - got, got);
        if (n <= 0) break;
        got += n;
    }
    text.resize(static_cast<size_t>(got));
    return text;
}

bool Contains(const std::vector<std::string>& list, std::string_view text) {
    return std::any_of(list.begin(), list.end(), [text](const std::string& item) {
        return item.find(text) != std::string::npos;
    });
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// [SECTION] Source tree

std::string MenuTests::ProgramFolder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return fs::current_path().string();
    const std::string self(buf, static_cast<size_t>(n));
    const size_t slash = self.rfind('/');
    return slash == 0 ? std::string("/") : self.substr(0, slash);
}

bool MenuTests::IsSourceRoot(const std::string& folder) {
    std::error_code ec;
    return !folder.empty() && fs::is_directory(fs::path(folder) / "src" / "Lumora" / "app", ec);
}

std::optional<std::string> MenuTests::SourceRoot() {
    const char* given = std::getenv("LUMORA_SOURCE");
    if (given && *given && IsSourceRoot(given)) return std::string(given);
    fs::path at = ProgramFolder();
    for (;;) {
        if (IsSourceRoot(at.string())) return at.string();
        const fs::path up = at.parent_path();
        if (up == at || up.empty()) return std::nullopt;
        at = up;
    }
}

std::set<std::string> MenuTests::RegisteredIds(const std::string& root) {
    const Regex pattern(kIdPattern);
    std::set<std::string> ids;
    const fs::path rootPath(root);
    // No folder symlink is followed: a link out of the tree (or back into it) must neither add
    // foreign ids nor loop.
    for (fs::recursive_directory_iterator it(rootPath / "src" / "Lumora"), end; it != end; ++it) {
        const fs::file_status status = it->symlink_status();
        if (!fs::is_regular_file(status)) continue;
        const fs::path& path = it->path();
        const std::string extension = path.extension().string();
        if (extension != ".cpp" && extension != ".h") continue;
        // Build output inside the tree may hold stale copies of sources; their ids do not count.
        const std::string relative = "/" + LowerAscii(path.lexically_relative(rootPath).string());
        if (relative.find("/obj/") != std::string::npos ||
            relative.find("/bin/") != std::string::npos)
            continue;
        const std::string text = ReadText(path.string());
        try {
            for (std::string& id : pattern.Captures(text, 1))
                ids.insert(std::move(id));
        } catch (const RegexError& e) {
            throw std::runtime_error(path.string() + " could not be scanned: " + e.what());
        }
    }
    // The edit tools are registered in a loop over their table, with no literal id in the
    // source.
    for (const EditTool& tool : EditTools::Rows)
        ids.emplace(tool.Id);
    return ids;
}

std::optional<std::set<std::string>> MenuTests::RegisteredIds() {
    const auto root = SourceRoot();
    if (!root) return std::nullopt;
    return RegisteredIds(*root);
}

Command MenuTests::Make(const std::string& id, std::function<bool()> enabled) {
    Command command;
    command.Id = id;
    command.Title = id;
    command.Group = "Test";
    command.Action = [] {};
    command.Enabled = std::move(enabled);
    return command;
}

void MenuTests::Run() {
    MenuIds();
    Lines();
    Keys();
    LicenceTexts();
}

// [SECTION] Menu table

void MenuTests::MenuIds() {
    const auto& menus = MenuBar::Menus();
    std::vector<std::string> titles;
    for (const auto& menu : menus)
        titles.push_back(menu.Title);
    SelfTest::Check(titles == std::vector<std::string>{"File", "Edit", "View", "Image", "Help"},
                    "the menus are File, Edit, View, Image and Help, in that order");

    const auto ids = RegisteredIds();
    if (!ids) {
        SelfTest::Check(false,
                        "the menu check needs the source: set LUMORA_SOURCE to the repository");
        return;
    }
    bool core = ids->size() >= 50;
    for (const char* id :
         {"open", "close", "about", "settings", "channel-red", "tool-crop", "save-as"})
        core = core && ids->count(id) != 0;
    SelfTest::Check(core, "the source scan finds the registered commands (" +
                              std::to_string(ids->size()) + ")");

    const auto problems =
        MenuBar::Problems([&](const std::string& id) { return ids->count(id) != 0; });
    for (const std::string& problem : problems)
        SelfTest::Line("  menu: " + problem);
    SelfTest::Check(problems.empty(),
                    "every menu entry is a registered command or one of the two window commands, "
                    "once, with tidy lines");

    const auto& file = menus.front().Ids;
    bool windowCommands = true;
    for (std::string_view id : MenuBar::WindowCommands())
        windowCommands = windowCommands && std::find(file.begin(), file.end(), id) != file.end();
    SelfTest::Check(windowCommands,
                    "File lists New window and Open in a new window (shown once they are "
                    "registered)");

    const bool everyMenu = std::all_of(menus.begin(), menus.end(), [&](const MenuBar::Menu& m) {
        return std::any_of(m.Ids.begin(), m.Ids.end(),
                           [&](const std::string& id) { return id != "-" && ids->count(id); });
    });
    SelfTest::Check(everyMenu, "every menu has at least one command today");
}

// [SECTION] Lines

void MenuTests::Lines() {
    using Menus = std::vector<MenuBar::Menu>;
    const auto every = [](const std::string&) { return true; };
    const auto onlyX = [](const std::string& id) { return id == "x"; };
    struct Case {
        MenuBar::IsCommand isCommand;
        Menus menus;
        const char* problem;  // null: no problem at all
        const char* message;
    };
    const Case cases[] = {
        {every, {{"A", {"x", "-", "-", "y"}}}, "two lines", "two lines in a row are caught"},
        {every, {{"A", {"x", "y", "-"}}}, "ends with", "a line at the end is caught"},
        {every, {{"A", {"-", "x"}}}, "starts with", "a line at the start is caught"},
        {every, {{"A", {"x"}}, {"B", {"x"}}}, "twice", "an id listed twice is caught"},
        {onlyX, {{"A", {"x", "nope"}}}, "nope", "an id that is not a command is caught"},
        {onlyX,
         {{"A", {"x", "new-window", "open-new-window"}}},
         nullptr,
         "the window commands may be listed before they exist"},
    };
    for (const Case& c : cases) {
        const auto problems = MenuBar::Problems(c.isCommand, &c.menus);
        SelfTest::Check(c.problem ? Contains(problems, c.problem) : problems.empty(), c.message);
    }

    CommandRegistry registry;
    registry.Add(Make("a"));
    registry.Add(Make("b"));
    const MenuBar::Finder find = [&](std::string_view id) { return registry.Find(id); };
    const auto shown =
        MenuBar::Resolve({"-", "a", "missing", "-", "-", "b", "-", "missing-too", "-"}, find);
    SelfTest::Check(shown.size() == 3 && shown[0] && shown[0]->Id == "a" && !shown[1] && shown[2] &&
                        shown[2]->Id == "b",
                    "a menu skips missing commands and never shows a line first, last or twice");
    SelfTest::Check(MenuBar::Resolve({"a", "-", "missing"}, find).size() == 1,
                    "a line before only missing commands is dropped");
    SelfTest::Check(MenuBar::Resolve({"-", "missing"}, find).empty(),
                    "a menu of missing commands is empty");

    const auto greyed = std::make_shared<const Command>(Make("c", [] { return false; }));
    const std::vector<MenuBar::Entry> entries = {std::make_shared<const Command>(Make("a")),
                                                 nullptr, greyed,
                                                 std::make_shared<const Command>(Make("b"))};
    SelfTest::Equal(0, MenuBar::NextEnabled(entries, -1, +1),
                    "Down with nothing highlighted goes to the first command");
    SelfTest::Equal(3, MenuBar::NextEnabled(entries, 0, +1),
                    "Down skips lines and greyed commands");
    SelfTest::Equal(0, MenuBar::NextEnabled(entries, 3, +1), "Down wraps around");
    SelfTest::Equal(3, MenuBar::NextEnabled(entries, -1, -1),
                    "Up with nothing highlighted goes to the last command");
    SelfTest::Equal(-1, MenuBar::NextEnabled({nullptr, greyed}, -1, +1),
                    "with nothing to run nothing is highlighted");
}

// [SECTION] Keys

void MenuTests::Keys() {
    bool canSave = false;
    std::vector<std::string> ran;
    CommandRegistry registry;
    registry.Add(Make("open"));
    registry.Add(Make("save-as", [&] { return canSave; }));
    registry.Add(Make("close"));
    registry.Add(Make("about"));
    MenuBar bar(registry, [&](const Command& command) { ran.push_back(command.Id); });
    const auto last = [&] { return ran.empty() ? std::string() : ran.back(); };

    SelfTest::Check(bar.OpenMenu() == -1 && !bar.OnKey(Vk::Down), "a closed menu takes no keys");

    bar.Open(0);
    bar.OnKey(Vk::Down);
    bar.OnKey(Vk::Down);
    bar.OnKey(Vk::Return);
    SelfTest::Check(ran == std::vector<std::string>{"close"} && bar.OpenMenu() == -1,
                    "Down skips greyed entries and Enter runs the highlighted command and closes "
                    "the menu");

    bar.Open(0);
    canSave = true;
    bar.OnKey(Vk::Up);
    bar.OnKey(Vk::Up);
    bar.OnKey(Vk::Return);
    SelfTest::Check(ran == std::vector<std::string>{"close", "save-as"},
                    "Up goes back, and a command that can run again is chosen");

    bar.Open(0);
    const bool used = bar.OnKey(Vk::Return);
    SelfTest::Check(used && bar.OpenMenu() >= 0 && ran.size() == 2,
                    "Enter with nothing highlighted runs nothing");

    const bool left = bar.OnKey(Vk::Left);
    SelfTest::Check(left && bar.OpenMenu() >= 0,
                    "Left goes to the menu before (File wraps to Help)");
    bar.OnKey(Vk::Down);
    bar.OnKey(Vk::Return);
    SelfTest::Check(last() == "about", "Help lists About");

    bar.Open(4);
    bar.OnKey(Vk::Right);
    bar.OnKey(Vk::Down);
    bar.OnKey(Vk::Return);
    SelfTest::Check(last() == "open", "Right goes to the next menu (Help wraps to File)");

    bar.Open(0);
    const bool shift = bar.OnKey(Vk::Shift);
    const bool ctrl = bar.OnKey(Vk::Control);
    SelfTest::Check(!shift && !ctrl && bar.OpenMenu() >= 0,
                    "Shift or Ctrl alone leaves the menu open and is not used");
    const bool esc = bar.OnKey(Vk::Escape);
    SelfTest::Check(esc && bar.OpenMenu() == -1,
                    "Esc closes the menu (and the window does not see it)");

    bar.Open(0);
    const bool letter = bar.OnKey('O');
    SelfTest::Check(!letter && bar.OpenMenu() == -1,
                    "any other key closes the menu and goes on to the window's shortcuts");
}

// [SECTION] Notices

void MenuTests::LicenceTexts() {
    const fs::path folder = fs::path(ProgramFolder()) / std::string(LicenceNotices::FolderName);
    std::error_code ec;
    SelfTest::Check(fs::is_regular_file(folder / std::string(LicenceNotices::NoticesFile), ec),
                    "the licenses folder next to the exe holds THIRD-PARTY-NOTICES.md");

    std::vector<std::string> names;
    if (fs::is_directory(folder, ec)) {
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
                names.push_back(name);
        }
    }
    // Every library the program ships or links; the interface's text face is IBM Plex Sans when
    // the build installed it beside the program, else DejaVu Sans from the system.
    std::vector<std::string> libraries = {
        "libjpeg-turbo", "libwebp",   "libspng", "lcms2",         "OpenEXR", "libdeflate",
        "zlib",          "libsquish", "libpng",  "libtiff",       "giflib",  "Dear-ImGui",
        "SDL2",          "ICU",       "PCRE2",   "JetBrains-Mono"};
    libraries.push_back(
        fs::exists(fs::path(ProgramFolder()) / "fonts" / "IBMPlexSans-Regular.ttf", ec) ? "IBM-Plex"
                                                                                        : "DejaVu");
    // Rows that later libraries add to the build's list are held to the same rule.
    const auto root = SourceRoot();
    const fs::path rows = root ? fs::path(*root) / "tools" / "licenses.txt" : fs::path();
    if (root && fs::exists(rows, ec)) {
        const std::string list = ReadText(rows.string());
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find('\n', at);
            if (end == std::string::npos) end = list.size();
            const std::string row = list.substr(at, end - at);
            at = end + 1;
            const size_t first = row.find_first_not_of(" \t\r");
            if (first == std::string::npos || row[first] == '#') continue;
            const std::string name = row.substr(first, row.find_first_of(" \t\r", first) - first);
            if (std::find(libraries.begin(), libraries.end(), name) == libraries.end())
                libraries.push_back(name);
        }
    }
    for (const std::string& library : libraries) {
        const std::string prefix = library + "-";
        const bool found = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return n.compare(0, prefix.size(), prefix) == 0;
        });
        SelfTest::Check(found, "the licenses folder holds the text for " + library);
    }

    const std::vector<std::string> aboutNames = {"libjpeg-turbo", "libwebp",   "libspng",
                                                 "lcms2",         "OpenEXR",   "libsquish",
                                                 "SDL2",          "Dear ImGui"};
    const std::string_view credit = LicenceNotices::CreditLine;
    SelfTest::Check(
        std::all_of(aboutNames.begin(), aboutNames.end(),
                    [&](const std::string& n) { return credit.find(n) != std::string_view::npos; }),
        "About names the main libraries");

    if (!root) return;
    const std::string notices =
        ReadText((fs::path(*root) / std::string(LicenceNotices::NoticesFile)).string());
    SelfTest::Check(std::all_of(aboutNames.begin(), aboutNames.end(),
                                [&](const std::string& n) {
                                    const std::string wanted =
                                        n == "lcms2" ? "Little CMS (lcms2)" : n;
                                    return notices.find(wanted) != std::string::npos;
                                }),
                    "every library About names is in THIRD-PARTY-NOTICES.md");
}

}  // namespace lumora
