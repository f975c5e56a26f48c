// The program's shared-mime-info package: the picture types a desktop's MIME database lacks, so
// that file managers give those files the type the program and its thumbnailer are registered
// for. Debian 12's database, for one, has no type for Radiance HDR files (.hdr and .pic, which
// start with "#?RADIANCE" or "#?RGBE") and no glob for large Photoshop documents (.psb).
//
// The package lives in $XDG_DATA_HOME/mime/packages/lumora.xml; update-mime-database rebuilds the
// user's database after each change when it is installed. Only what the system's databases lack
// goes in, so a newer desktop's own definitions are never shadowed.
#pragma once

#include <string>

namespace lumora::xdg {

// The package text for what the databases of $XDG_DATA_DIRS lack; empty when they lack nothing.
std::string MimePackageText();
std::string MimePackagePath();

// Writes the package (removes it when text is empty) and rebuilds the user's database when the
// file changed. Throws std::system_error when the file cannot be written.
void InstallMimePackage(const std::string& text);
// Removes the package; when no other package is left, the database that update-mime-database
// built from it goes too, so the folder is as it was before the program came.
void RemoveMimePackage();

}  // namespace lumora::xdg
