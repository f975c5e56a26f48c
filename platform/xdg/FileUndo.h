// What one command changed among the desktop's files, so that a command refused half-way (a
// folder it may not write, a full disk, a tool that failed) can put the home back as it found
// it: each file replaced or removed with the bytes and mode it had, each file or folder that a
// tool made, and the steps that must run again once those are back.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumora::xdg {

class PendingFile;

class FileUndo {
public:
    // Puts a prepared file in place (PendingFile::Commit), noting what was at its place.
    void Commit(PendingFile& file);
    // Removes path (nothing when it is not there), noting what it was: a file, or a link (the
    // link alone goes, never what it leads to). Throws std::system_error.
    void Remove(const std::string& path);
    // A file or folder that a tool made and that was not there before: removed whole.
    void Appeared(const std::string& path);
    // A folder this command made: removed on Undo once the rest is undone, if it is empty then.
    void MadeFolder(const std::string& path);
    // A step to run when undoing reaches it (undoing goes last change first): a rebuild from
    // the files put back by then. False: it failed.
    void Then(std::function<bool()> step);

    // Puts everything back, last change first; after it the log is empty. False when some part
    // could not be put back (that part is left as it was changed).
    bool Undo() noexcept;
    bool Empty() const { return steps_.empty() && folders_.empty(); }

private:
    struct Step {
        std::string path;
        std::optional<std::string> text;  // the bytes that were there; none: no file
        std::optional<std::string> link;  // a link that was there: what it led to
        mode_t mode = 0644;
        bool whole = false;             // Appeared: the path goes with all it holds
        std::function<bool()> rebuild;  // Then
    };
    static Step Before(const std::string& path);
    std::vector<Step> steps_;
    std::vector<std::string> folders_;
};

}  // namespace lumora::xdg
