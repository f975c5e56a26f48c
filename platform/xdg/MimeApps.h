// mimeapps.list: a reader and a line-keeping editor.
//
// The file is edited, never regenerated: every line we do not change (other groups, comments,
// blank lines, odd lines, duplicate groups, a missing final newline, CR line ends) is written
// back byte for byte. Our edits touch only list entries equal to the desktop id they are given;
// a line whose list our removal empties goes, and so does a group whose every entry we removed.
// New lines go at the end of the first matching group, a missing group at the end of the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumora::xdg {

class MimeApps {
public:
    static constexpr const char* DefaultGroup = "Default Applications";
    static constexpr const char* AddedGroup = "Added Associations";

    MimeApps() = default;
    static MimeApps Parse(const std::string& text);
    // The file's text; an unreadable or missing file reads as empty.
    static MimeApps Load(const std::string& path);
    std::string Text() const;

    // The desktop ids listed for type under group, over every group of that name, in order.
    std::vector<std::string> Entries(const std::string& group, const std::string& type) const;
    // True when some group of that name has a line for type.
    bool HasLine(const std::string& group, const std::string& type) const;
    // Adds id to type's list under group (a new line when the type has none); nothing when it is
    // listed already.
    void Add(const std::string& group, const std::string& type, const std::string& id);
    // Removes id from every list of group whose type is not in keep.
    void RemoveExcept(const std::string& group, const std::string& id,
                      const std::vector<std::string>& keep);

private:
    struct Line {
        std::string text;   // without its "\n" (a "\r" stays part of it)
        bool ours = false;  // a list line our removal emptied: dropped on writing
    };
    // The index of the header of each group named name.
    std::vector<size_t> Groups(const std::string& name) const;
    // The end (exclusive) of the group whose header is at index h.
    size_t GroupEnd(size_t h) const;

    std::vector<Line> lines_;
    bool finalNewline_ = true;
};

// Writes text to path through a temporary file beside it, flushed and renamed into place. A
// link at path is written through (a dotfile manager's link stays a link). Throws
// std::system_error on failure; the old file is then untouched.
void WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace lumora::xdg
