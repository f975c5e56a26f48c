// The XDG base directories, read from the environment on every call so that tests can point
// HOME and XDG_* at a scratch folder. Relative values are invalid by the base-directory rules
// and are ignored, as are relative entries of the search lists.
#pragma once

#include <string>
#include <vector>

namespace lumora::xdg {

// $XDG_DATA_HOME, else $HOME/.local/share; empty when neither can be had.
std::string DataHome();
// $XDG_CONFIG_HOME, else $HOME/.config; empty when neither can be had.
std::string ConfigHome();
// $XDG_DATA_DIRS, else /usr/local/share and /usr/share.
std::vector<std::string> DataDirs();
// $XDG_CONFIG_DIRS, else /etc/xdg.
std::vector<std::string> ConfigDirs();
// $XDG_CURRENT_DESKTOP's names, lower-cased, in order (the prefixes of desktop-specific
// mimeapps.list files).
std::vector<std::string> CurrentDesktops();

}  // namespace lumora::xdg
