// The suite "menu": the menu table against the commands the source tree registers, the rules for
// separator lines, keyboard navigation of an open menu, and the licence notices beside the
// program. The source scan is public so the unit tests can run it on a generated tree.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "commands/Command.h"

namespace lumora {

struct MenuTests {
    static void Run();

    // The check groups, in the order Run calls them.
    static void MenuIds();
    static void Lines();
    static void Keys();
    static void LicenceTexts();

    // A folder holding src/Lumora/app: LUMORA_SOURCE when it names one, else the program's
    // own folder or the nearest folder above it that does; none when nothing does.
    static std::optional<std::string> SourceRoot();
    static bool IsSourceRoot(const std::string& folder);
    // The command ids the source tree registers: every quoted id assigned to a member Id or
    // passed first to Add, in the *.cpp and *.h files under src/Lumora (regular files only, no
    // folder symlink followed, build output under "obj" or "bin" skipped), plus the edit tools'
    // ids, which the window registers in a loop. None without a source root. A file that cannot
    // be read, or is not UTF-8, throws with its path.
    static std::optional<std::set<std::string>> RegisteredIds();
    static std::set<std::string> RegisteredIds(const std::string& root);
    // The folder the running program lies in.
    static std::string ProgramFolder();

    // A command named and titled `id`, group "Test", doing nothing; always enabled without a
    // test.
    static Command Make(const std::string& id, std::function<bool()> enabled = {});
};

}  // namespace lumora
