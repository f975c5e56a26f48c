// The viewer window's file commands: copy the picture or its path, rename, move to the Trash,
// undo the last delete or rename, show in the file manager and open with another program. Every
// delete and rename pushes an entry on the window's undo stack, which the grid's multi-file
// delete shares. Deleting never unlinks: the trash refuses what it cannot take back.
//
// Sections: Commands, Shared state, Copy, Delete, Rename, Undo
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "browse/ImageSession.h"
#include "browse/ThumbnailTextures.h"
#include "canvas/GpuImage.h"
#include "common/ThreadPool.h"
#include "common/UtcTime.h"
#include "decode/ImageDecoder.h"
#include "files/ClipboardOps.h"
#include "files/RenameRules.h"
#include "files/ShellOps.h"
#include "panels/CommandBox.h"
#include "panels/GridView.h"
#include "ui/VirtualKeys.h"
#include "viewer/ViewerAppCommands.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Moves `from` to `to` without ever replacing a file at `to`. A change of case alone on a
// case-blind disk names the same file at `to`: that one move is allowed to go through.
std::optional<std::string> MoveNoReplace(const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0)
        return std::nullopt;
    int error = errno;
    if (error == EEXIST) {
        struct stat a {
        }, b{};
        if (::stat(from.c_str(), &a) == 0 && ::stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino) {
            if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
            error = errno;
        } else {
            return std::string("a file with that name already exists.");
        }
    }
    std::string message = std::strerror(error);
    if (!message.empty()) message[0] = static_cast<char>(std::tolower(message[0]));
    return message + ".";
}

// The value of NAME in user-dirs.dirs ("$HOME/..." or an absolute path), empty without one.
std::string UserDirsEntry(const std::string& configHome, const std::string& home,
                          const std::string& name) {
    std::ifstream in(JoinPath(configHome, "user-dirs.dirs"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + "=", 0) != 0) continue;
        std::string value = line.substr(name.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        return !value.empty() && value.front() == '/' ? value : std::string();
    }
    return std::string();
}

}  // namespace

// [SECTION] Commands

ViewerFiles::ViewerFiles(ViewerWindow& window) : Window(window) {}

ViewerFiles::~ViewerFiles() = default;

unsigned long ViewerFiles::OwnerId() const {
    return static_cast<unsigned long>(Window.Handle());
}

void ViewerFiles::RegisterFileCommands() {
    auto exists = [this] { return ShownFileExists(); };
    auto editorClosed = [this] { return !Window.Editor->EditLocked(); };
    auto existsEditable = [this] { return ShownFileExists() && !Window.Editor->EditLocked(); };
    auto copyPath = [this] {
        if (!Window.CurrentPath) return;
        Window.ShowToast(ClipboardOps::SetText(OwnerId(), *Window.CurrentPath)
                             ? "Path copied."
                             : "The clipboard is busy.");
    };
    // Both return at once and go on in the background: the file manager or the portal may be
    // slow to answer, or never answer. Without them, or with an xdg-open that finds no way to
    // open the folder, the key would do nothing at all: the bar says what went wrong once the
    // answer, or its absence, is known.
    auto reveal = [this] {
        if (!Window.CurrentPath) return;
        ShellOps::Reveal(*Window.CurrentPath, Window.AppCommands->ShellOutcome());
    };
    auto openWith = [this] {
        if (!Window.CurrentPath) return;
        // The portal places its chooser over this window: it needs the X11 window, not the
        // window layer's id.
        ShellOps::OpenWith(win::X11Window(Window.Handle()), *Window.CurrentPath,
                           Window.AppCommands->ShellOutcome());
    };
    // clang-format off
    const Command rows[] = {
        {.Id = "copy-image", .Title = "Copy the picture", .Group = "File",
         .Keywords = "clipboard", .Keys = {Ctrl('C')},
         .Action = [this] { CopyPicture(); },
         .Enabled = [this] { return Window.CurrentImage != nullptr; }},
        {.Id = "copy-path", .Title = "Copy the file path", .Group = "File",
         .Keywords = "clipboard name location", .Keys = {CtrlShift('C')},
         .Action = copyPath, .Enabled = exists},
        {.Id = "paste", .Title = "Paste a picture or file", .Group = "File",
         .Keywords = "clipboard", .Keys = {Ctrl('V')},
         .Action = [this] { Paste(); }, .Enabled = editorClosed},
        {.Id = "rename", .Title = "Rename", .Group = "File",
         .Keywords = "name file", .Keys = {{Vk::F2}},
         .Action = [this] { RenameCurrent(); }, .Enabled = existsEditable},
        {.Id = "delete", .Title = "Delete (to the Trash)", .Group = "File",
         .Keywords = "remove trash bin", .Keys = {{Vk::Delete}},
         .Action = [this] { DeleteCurrent(); }, .Enabled = existsEditable},
        {.Id = "undo", .Title = "Undo delete or rename", .Group = "File",
         .Keywords = "restore back", .Keys = {Ctrl('Z')},
         .Action = [this] { UndoLast(); }},
        {.Id = "reveal", .Title = "Show in the file manager", .Group = "File",
         .Keywords = "reveal folder location", .Keys = {Ctrl('E')},
         .Action = reveal, .Enabled = exists},
        {.Id = "open-with", .Title = "Open with...", .Group = "File",
         .Keywords = "other program editor", .Keys = {CtrlShift('O')},
         .Action = openWith, .Enabled = exists},
    };
    // clang-format on
    for (const Command& row : rows)
        Window.Commands.Add(row);
}

// [SECTION] Shared state

bool ViewerFiles::ShownFileExists() const {
    return Window.CurrentPath && IsRegularFile(*Window.CurrentPath);
}

void ViewerFiles::ClearImage() {
    Window.CurrentImage.reset();
    if (Window.CurrentTexture) Window.CurrentTexture->Release();
    Window.CurrentTexture.reset();
    Window.CurrentPath.reset();
    Window.ErrorText.reset();
    Window.UpdateTitle();
    Window.Wake(1);
}

std::string ViewerFiles::PasteFolder() const {
    if (PasteBaseFolder && IsFolder(*PasteBaseFolder)) return *PasteBaseFolder;
    return PicturesFolder();
}

std::string ViewerFiles::PicturesFolder() {
    const char* homeValue = std::getenv("HOME");
    const std::string home = homeValue && *homeValue == '/' ? homeValue : std::string();
    if (const char* env = std::getenv("XDG_PICTURES_DIR"); env && *env == '/' && IsFolder(env))
        return env;
    std::string configHome;
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/')
        configHome = c;
    else if (!home.empty())
        configHome = home + "/.config";
    if (!configHome.empty()) {
        const std::string entry = UserDirsEntry(configHome, home, "XDG_PICTURES_DIR");
        // An entry equal to the home folder means "no Pictures folder" by the user-dirs rules.
        if (!entry.empty() && entry != home && IsFolder(entry)) return entry;
    }
    if (!home.empty() && IsFolder(home + "/Pictures")) return home + "/Pictures";
    return home.empty() ? std::string("/") : home;
}

// [SECTION] Copy

void ViewerFiles::CopyPicture() {
    if (!Window.CurrentImage) return;
    if (!Window.CurrentImage->IsReduced() || !Window.CurrentPath) {
        PutOnClipboard(*Window.CurrentImage);
        return;
    }
    Window.ShowToast("Copying...");
    const std::shared_ptr<ClipboardHandOff> handOff = ClipboardResult;
    const win::HWND handle = Window.Handle();
    const std::string path = *Window.CurrentPath;
    ThreadPool::Shared().Post([handOff, handle, path] {
        std::optional<DecodedImagePtr> picture;
        std::optional<std::string> message;
        try {
            picture = std::make_shared<const DecodedImage>(
                ImageDecoder::Decode(path, DecodeRequest{16384, 16384}));
        } catch (const std::bad_alloc&) {
            // Reported too, so that "Copying..." is never the last word.
            message = "Could not copy: there is not enough memory.";
        } catch (const std::exception& e) {
            message = std::string("Could not copy: ") + e.what();
        }
        {
            std::lock_guard<std::mutex> lock(handOff->Lock);
            handOff->Picture = std::move(picture);
            handOff->Message = std::move(message);
        }
        // A window closed meanwhile has a handle that names nothing: the post just fails.
        if (handle) win::PostMessage(handle, viewermsg::Clipboard, 0, 0);
    });
}

void ViewerFiles::PutOnClipboard(const DecodedImage& picture) {
    Window.ShowToast(ClipboardOps::SetPicture(OwnerId(), picture) ? "Picture copied."
                                                                  : "The clipboard is busy.");
}

void ViewerFiles::OnClipboardMessage() {
    std::optional<DecodedImagePtr> picture;
    std::optional<std::string> message;
    {
        std::lock_guard<std::mutex> lock(ClipboardResult->Lock);
        picture.swap(ClipboardResult->Picture);
        message.swap(ClipboardResult->Message);
    }
    if (picture && *picture)
        PutOnClipboard(**picture);
    else if (message)
        Window.ShowToast(*message);
}

// [SECTION] Delete

void ViewerFiles::DeleteCurrent() {
    if (!ShownFileExists()) return;
    const std::string path = *Window.CurrentPath;
    const UtcTime since = UtcTime::Now();
    if (ShellOps::Recycle(OwnerId(), path)) {
        UndoStack.push_back({"delete of " + ViewerWindow::DisplayName(path),
                             [this, path, since]() -> std::optional<std::string> {
                                 std::optional<std::string> failure =
                                     ShellOps::Restore(path, since);
                                 if (failure) return failure;
                                 if (Window.Session) Window.Session->Open(path);
                                 return std::nullopt;
                             }});
        if (Window.Session) Window.Session->Reload();
        if (!Window.Session || Window.Session->Count() == 0) ClearImage();
        Window.ShowToast("Moved to the Trash. Ctrl+Z puts it back.");
    } else {
        Window.ShowToast("That file was not deleted.");
    }
    Window.Wake(1);
}

// [SECTION] Rename

std::optional<std::string> ViewerFiles::RenameObjection(const std::string& from,
                                                        const std::string& to) {
    // Compared by the file a name leads to, not by the name: a case-blind comparison would let
    // a.png become A.png beside an existing A.png on a disk where those are two files.
    struct stat target {};
    if (::lstat(to.c_str(), &target) != 0) return std::nullopt;
    struct stat source {};
    if (::lstat(from.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
        source.st_ino == target.st_ino)
        return std::nullopt;
    return std::string("A file with that name already exists.");
}

void ViewerFiles::RenameCurrent() {
    if (!ShownFileExists()) return;
    const std::string path = *Window.CurrentPath;
    const NameSplit split = RenameRules::Split(path);
    const std::string folder = FolderOf(path);
    if (Window.CommandBox) Window.CommandBox->Close();
    const std::string extension = split.Extension;
    Window.Prompt.Show(RenameRules::Request(
        split.Stem, extension,
        [path, folder, extension](const std::string& text) {
            return RenameObjection(path, JoinPath(folder, text + extension));
        },
        [this, path, folder, extension](const std::string& text) {
            DoRename(path, JoinPath(folder, text + extension));
        }));
    Window.Wake(1);
}

void ViewerFiles::DoRename(const std::string& from, const std::string& to) {
    if (from == to) return;
    // A NUL would cut the name short at the system call and a slash would move the file to
    // another folder: either renames something other than what was asked.
    if (to.find('\0') != std::string::npos || FolderOf(to) != FolderOf(from) ||
        RenameRules::Validate(to.substr(to.rfind('/') + 1))) {
        Window.ShowToast("Could not rename: that name is not allowed.");
        return;
    }
    if (std::optional<std::string> failure = MoveNoReplace(from, to)) {
        Window.ShowToast("Could not rename: " + *failure);
        return;
    }
    UndoStack.push_back({"rename of " + ViewerWindow::DisplayName(from),
                         [this, from, to]() -> std::optional<std::string> {
                             if (std::optional<std::string> failure = MoveNoReplace(to, from))
                                 return "Could not undo: " + *failure;
                             Window.CurrentPath = from;
                             if (Window.Session) Window.Session->Open(from);
                             return std::nullopt;
                         }});
    Window.CurrentPath = to;
    if (Window.Session) Window.Session->Open(to);
    Window.UpdateTitle();
    Window.ShowToast("Renamed to " + ViewerWindow::DisplayName(to));
}

// [SECTION] Undo

void ViewerFiles::UndoLast() {
    if (UndoStack.empty()) {
        Window.ShowToast("Nothing to undo.");
        Window.Wake(1);
        return;
    }
    // The entry is gone whether its action works or not.
    UndoEntry entry = std::move(UndoStack.back());
    UndoStack.pop_back();
    std::optional<std::string> failure;
    try {
        failure = entry.Action();
    } catch (const std::exception& e) {
        failure = std::string("Could not undo: ") + e.what();
    }
    Window.ShowToast(failure ? *failure : "Undid the " + entry.Label + ".");
}

std::optional<std::string> ViewerFiles::RestoreInOrder(
    const std::vector<std::string>& paths,
    const std::function<std::optional<std::string>(const std::string&)>& restore) {
    for (const std::string& path : paths)
        if (std::optional<std::string> failure = restore(path)) return failure;
    return std::nullopt;
}

}  // namespace lumora
