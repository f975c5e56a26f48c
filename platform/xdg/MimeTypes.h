// The MIME types of the picture extensions the program opens: a built-in table, because the
// shared-mime-info database may be missing or lack the camera and texture formats. The first
// type of an extension is its main one (what the default-application reads look at); the rest
// are aliases that other desktops and the thumbnailer entry also use.
#pragma once

#include <string>
#include <vector>

namespace lumora::xdg {

// The types of ext (lower or upper case, with its dot); empty for an unknown extension.
const std::vector<std::string>& MimeTypesOf(const std::string& ext);

}  // namespace lumora::xdg
