// The program's shared-mime-info package: the picture types a desktop's MIME database lacks, so
// that file managers give those files the type the program and its thumbnailer are registered
// for. Debian 12's database, for one, has no type for Radiance HDR files or JPEG XR pictures
// and no glob for large Photoshop documents (.psb).
//
// A type the system's databases do not know is defined here (with its aliases they do not know),
// so that no line or entry of the program names a type the desktop has never heard of.
//
// Only what the program opens is claimed: Radiance files by the ".hdr" name alone. The program
// picks a decoder by the file's extension, so a ".pic" or nameless Radiance file given this type
// would open with Lumora and be refused.
//
// The package lives in $XDG_DATA_HOME/mime/packages/lumora.xml; update-mime-database rebuilds the
// user's database after each change when it is installed, under a umask that keeps what it
// writes from being changed by others (and unread by others where the data folder is private).
// Only what the system's databases lack goes in, so a newer desktop's own definitions are never
// shadowed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lumora::xdg {

// The package text for what the databases of $XDG_DATA_DIRS lack; empty when they lack nothing.
// `claimed` holds the MIME types the program's entry lists: an optional format's type is
// defined only when the program opens it.
std::string MimePackageText(const std::vector<std::string>& claimed);
std::string MimePackagePath();
// Those of `types` (in order) that the desktop knows once the package for `claimed` is in: a
// type or alias of a system database ($XDG_DATA_DIRS/mime) or one the package defines. Where
// no system database is found there is nothing to judge by, and every type counts as known.
std::vector<std::string> KnownTypes(const std::vector<std::string>& types,
                                    const std::vector<std::string>& claimed);

// The files update-mime-database writes at the top of the user's mime folder, and the type
// folder of the package's types: the only names of that folder the program ever removes.
std::vector<std::string> DatabaseFiles();
// Removes what a rebuild stopped half-way left: update-mime-database's "<name>.new" files of
// those names and of the package's types.
void RemoveRebuildTemporaries();
// Whether text is a package the program wrote (any of the forms MimePackageText gives).
bool IsOurPackage(const std::string& text);

// The package change of one run, in steps as PendingFile: the constructor works out what is to
// be written, Prepare writes the new package beside its place (every folder it makes appended
// to `made`), so that a mime folder which cannot be written stops the run before anything
// shows; Commit puts it in place, or
// removes the package when the text is empty, and rebuilds the user's database, each change
// noted in `undo`. The files the rebuild adds at the top of the mime folder are appended to
// `made` (and go again on undo, after which the database is rebuilt from what is back). Once
// our package is removed and no other is left, the files of `made` at the top of the mime
// folder go too (the folders of `made` are the caller's to remove once empty); what was there
// before the program came stays. Throws std::system_error when the package cannot be written or
// the rebuild fails (a full disk), where update-mime-database ran and is installed.
class FileUndo;
class PendingFile;
class MimePackageChange {
public:
    MimePackageChange(std::string text, std::vector<std::string>& made);
    ~MimePackageChange();
    MimePackageChange(const MimePackageChange&) = delete;
    MimePackageChange& operator=(const MimePackageChange&) = delete;
    void Prepare();
    void Commit(FileUndo& undo);
    // What Prepare and Commit's rebuild may add that is not there now: the package's folders,
    // the files update-mime-database writes at the top of the mime folder and the folder of the
    // package's types. Nothing when no package is written.
    std::vector<std::string> MayMake() const;

private:
    void RemoveDatabase(FileUndo& undo);

    std::string text_;
    std::vector<std::string>& made_;
    bool write_ = false;                    // a new package is to be written
    std::unique_ptr<PendingFile> pending_;  // written by Prepare
};

}  // namespace lumora::xdg
