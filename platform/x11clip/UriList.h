// File lists as X11 programs put them on the clipboard: text/uri-list (RFC 2483: one URI a
// line, CR LF, "#" comments) and GNOME's x-special/gnome-copied-files ("copy" or "cut" on the
// first line, then one URI a line, LF). Pure functions on text, safe with any bytes.
//
// Only local files count: "file:///path" and "file://localhost/path". A URI naming another host,
// another scheme, a relative path, a broken %-escape or an escaped NUL is passed over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::x11clip {

// "file://" + the path with every byte outside A-Z a-z 0-9 - . _ ~ / percent-escaped.
std::string FileUri(std::string_view path);
// The local path of one URI, nothing when it is not a local file URI (see above).
std::optional<std::string> LocalPath(std::string_view uri);

// The text/uri-list of absolute paths (each line ended by CR LF).
std::string FormatUriList(const std::vector<std::string>& paths);
// The x-special/gnome-copied-files text: "copy", then the URIs, LF-separated, no final LF.
std::string FormatGnomeCopiedFiles(const std::vector<std::string>& paths);

// The local paths of a text/uri-list, in order; foreign and broken URIs are skipped.
std::vector<std::string> ReadUriList(std::string_view text);
// The same for x-special/gnome-copied-files: the first line ("copy" or "cut") is required.
std::vector<std::string> ReadGnomeCopiedFiles(std::string_view text);

}  // namespace lumora::x11clip
