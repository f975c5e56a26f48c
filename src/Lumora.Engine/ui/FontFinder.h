// Finds the interface's font files by file name in a list of folders, each searched with its
// subfolders (to a depth of 4, following links without going round in circles). Each folder is
// indexed once, when the finder is made; only regular files count.
//
// The program's finder (System) searches, in this order: the "fonts" folder beside the
// executable, /usr/share/fonts, and $XDG_DATA_HOME/fonts (~/.local/share/fonts when unset).
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

class FontFinder {
public:
    explicit FontFinder(std::vector<std::string> folders);

    // The process's finder, indexed on first use (any thread).
    static std::shared_ptr<const FontFinder> System();
    // The folders System searches, in order.
    static std::vector<std::string> SystemFolders();

    // Every path found for the names, best first: for each name in preference order, each
    // folder in order (so a preferred name in any folder beats a later name in the first
    // folder). Within one folder the shallowest path wins, then the first in name order.
    std::vector<std::string> FindAll(std::initializer_list<std::string_view> names) const;

    const std::vector<std::string>& Folders() const { return folders_; }

private:
    std::vector<std::string> folders_;
    // Per folder: file name -> path.
    std::vector<std::map<std::string, std::string, std::less<>>> index_;
};

}  // namespace lumora
