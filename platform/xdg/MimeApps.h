// mimeapps.list: a reader and a line-keeping editor.
//
// The file is edited, never regenerated: every line we do not change (other groups, comments,
// blank lines, odd lines, duplicate groups, a missing final newline, CR line ends) is written
// back byte for byte. Our edits touch only list entries equal to the desktop id they are given;
// a line whose list our removal empties goes, and so does a group whose every entry we removed.
// New lines go into a group of our own at the end of the file (see Add). Every question and edit
// works from an index of the groups and keys built once per change of the line list, so a long
// list costs one pass, not one per type.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::xdg {

// A desktop file of the user's that the program must not touch: it is there but cannot be read
// whole (permissions, not UTF-8, over the size limit). The message names the file as a sentence.
class DesktopFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of a list that may be rewritten afterwards: nothing when no file is there; throws
// DesktopFileError when one is there but cannot be read, is not valid UTF-8, or is larger than
// limit bytes. A link is read through (and later written through).
std::optional<std::string> ReadListStrictly(const std::string& path, int64_t limit);

class MimeApps {
public:
    static constexpr const char* DefaultGroup = "Default Applications";
    static constexpr const char* AddedGroup = "Added Associations";
    // The comment that opens each group the program adds: below it, a "type=first;id;" line
    // is ours whole (without it, the first id would be the user's own).
    static constexpr const char* OwnMark = "# Lumora's lines: Lumora --unregister removes them.";

    MimeApps() = default;
    static MimeApps Parse(const std::string& text);
    // The file's text; an unreadable or missing file reads as empty.
    static MimeApps Load(const std::string& path);
    std::string Text() const;

    // The desktop ids listed for type under group, over every group of that name, in order.
    std::vector<std::string> Entries(const std::string& group, const std::string& type) const;
    // The desktop ids of type's line under group as GLib reads them: the last line of the type
    // over every group of that name counts; nothing when there is none.
    std::optional<std::vector<std::string>> Effective(const std::string& group,
                                                      const std::string& type) const;
    // True when some group of that name has a line for type.
    bool HasLine(const std::string& group, const std::string& type) const;
    // Adds id to type's list under group; nothing when it is listed already. A type whose
    // effective line lists others gains id at the end of that line; otherwise a new line
    // "type=id;" (or "type=first;id;" when `first` is given: the program that must stay ahead
    // of id) goes into a group of the program's own (the last group of that name when it holds
    // nothing but such lines, else a new group at the end of the file). Another line of the
    // type, an empty one included, is never changed, and a group the program did not make
    // never gets a line of its own: removing id again gives the same bytes back.
    // Returns the new line ("type=first;id;") when one was written; nothing when id joined an
    // existing line or was listed already.
    std::optional<std::string> Add(const std::string& group, const std::string& type,
                                   const std::string& id, const std::string& first = {});
    // Writes "type=a;b;...;" (ids in order, the program's own id last) as a new line of the
    // program's own group, as Add does, even where the type has a line listing others: GLib
    // reads the last line of a type, so the new line stands in for the user's, which stays as
    // written and is what GLib reads again once ours goes. Returns the line.
    std::string AddOwnLine(const std::string& group, const std::string& type,
                           const std::vector<std::string>& ids);
    // Removes id from every list of group whose type is not in keep. A line of the program's
    // own group (found by OwnMark) goes whole, with the program it named ahead of id.
    void RemoveExcept(const std::string& group, const std::string& id,
                      const std::vector<std::string>& keep);
    // The same, where `own` names the lines of group that are the program's ("type=value" as
    // Add returned them): a line that reads so still (key and value) goes whole, whatever
    // group it now stands in and whether or not the mark is left (GLib rewrites the file
    // without comments and with same-named groups merged). A line whose value differs is the
    // user's now: only id leaves it. The mark is not consulted.
    void RemoveExcept(const std::string& group, const std::string& id,
                      const std::vector<std::string>& keep, const std::vector<std::string>& own);
    // The same, where `joined` also names the types whose line (the user's) Add extended by
    // id. Only those lines and the types of `own` are touched: any other line naming id is the
    // user's own choice (their synced list, a default they set) and stays as written.
    void RemoveExcept(const std::string& group, const std::string& id,
                      const std::vector<std::string>& keep, const std::vector<std::string>& own,
                      const std::vector<std::string>& joined);
    // Takes out the mark of every group of that name that the program opened (the mark is its
    // first line) and that holds none of the lines of `own` any more ("type=value"), and the
    // group's header with it when nothing but blank lines is left: what a hand-edited list
    // keeps of ours once our lines are gone. A group of the user's never carries the mark.
    void DropOwnMarks(const std::string& group, const std::vector<std::string>& own);
    // The key lines ("type=value") of the groups of that name that are the program's by its
    // mark: what a list edited before the lines were kept on record holds of ours. With
    // markedOnly, only groups that open with the mark (a group of nothing but "type=id;"
    // lines may be the user's own choice, written by hand or synced).
    std::vector<std::string> MarkedLines(const std::string& group, const std::string& id,
                                         bool markedOnly = false) const;
    // The types of the lines of the groups of that name that list id, in file order, once.
    std::vector<std::string> TypesListing(const std::string& group, const std::string& id) const;
    // Some group of that name holds a line for type whose value reads `value` exactly.
    bool HasLine(const std::string& group, const std::string& type, const std::string& value) const;

private:
    struct Line {
        std::string text;   // without its "\n" (a "\r" stays part of it)
        bool ours = false;  // a list line our removal emptied: dropped on writing
    };
    struct GroupSpan {
        size_t header = 0, end = 0;  // end exclusive
    };
    struct Index {
        std::map<std::string, std::vector<GroupSpan>> groups;  // by name, in file order
        // (group name, type) -> the type's key lines over every group of that name, in order.
        std::map<std::pair<std::string, std::string>, std::vector<size_t>> keys;
    };
    const Index& Indexed() const;
    // The group holds at least one line and nothing but "type=id;" lines, or below OwnMark
    // also "type=first;id;" lines (blank lines aside): the lines Add writes.
    bool IsOwnGroup(const GroupSpan& g, const std::string& id) const;
    void Remove(const std::string& group, const std::string& id,
                const std::vector<std::string>& keep, const std::vector<std::string>* own,
                const std::vector<std::string>* joined);
    // Puts `line` into the last group of that name when it is the program's own (and marked,
    // when `needsMark`), else into a new marked group at the end of the file.
    void AddToOwnGroup(const std::string& group, const std::string& type, const std::string& line,
                       const std::string& id, bool needsMark);

    std::vector<Line> lines_;
    mutable std::optional<Index> index_;  // dropped whenever lines are added or dropped
    bool finalNewline_ = true;
};

// What a write does with a link at its path. The user's list is written through its link (a
// dotfile manager's link stays a link); the program's own files replace a link at their name,
// so that a link planted there (to ~/.bashrc, to a file of root's) is never written through.
enum class AtLink { WriteThrough, Replace };
// Writes text to path through a temporary file beside it, flushed and renamed into place. A
// link at path is written through, also when the file it leads to is not there yet (or
// replaced, with AtLink::Replace). Throws std::system_error on failure, DesktopFileError as
// CheckListTarget; the old file is then untouched.
void WriteFileAtomically(const std::string& path, const std::string& text,
                         AtLink atLink = AtLink::WriteThrough);
// The same in two steps: the constructor writes and flushes the temporary file (making the
// folders it needs), Commit renames it into place; one never committed is removed, the old
// file untouched. A command that prepares its list first learns that the list's folder cannot
// be written (a read-only ~/.config) before it has written anything else. The temporary file
// is named TemporaryOf: a run stopped before its rename leaves that name, which the next run
// removes (RemoveTemporaries).
class PendingFile {
public:
    PendingFile(const std::string& path, const std::string& text,
                AtLink atLink = AtLink::WriteThrough);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    void Commit();
    // The file it replaces (a link's file, for a link).
    const std::string& Target() const { return target_; }

private:
    std::string temp_, target_;
};
// Whether name is the name of a temporary file PendingFile writes beside `file`:
// "<file name>.<8 hex digits>.part".
bool IsTemporaryOf(const std::string& file, const std::string& name);
// Removes the temporary files PendingFile left beside `file` (a run stopped before it put them
// in place); only those names are touched.
void RemoveTemporaries(const std::string& file);
// The file a link at path leads to, through every link on the way (a relative target is
// relative to its link's folder); path itself when it is no link.
std::string LinkTarget(const std::string& path);
// Throws DesktopFileError when path is a link whose file cannot be made: the folder it would
// lie in does not exist (dotfiles not checked out yet). Such a link is never replaced by a
// file of ours, nor are folders made for it.
void CheckListTarget(const std::string& path);

}  // namespace lumora::xdg
