// The libraries' credit: the one line the About box shows, and where the licence texts lie. The
// texts themselves are put into the "licenses" folder beside the program by the build (one
// "<Name>-copyright.txt" per row of tools/licenses.txt, plus THIRD-PARTY-NOTICES.md); a library
// named here must have its section in THIRD-PARTY-NOTICES.md, which the menu suite checks.
#pragma once

#include <string_view>

namespace lumora::LicenceNotices {

inline constexpr std::string_view CreditLine =
    "Uses libjpeg-turbo, libwebp, libspng, lcms2, OpenEXR, libsquish, SDL2, Dear ImGui and more; "
    "their licences are in the install folder.";

// The folder beside the program that holds the texts.
inline constexpr std::string_view FolderName = "licenses";
inline constexpr std::string_view NoticesFile = "THIRD-PARTY-NOTICES.md";

}  // namespace lumora::LicenceNotices
