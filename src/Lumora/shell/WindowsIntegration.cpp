#include "shell/WindowsIntegration.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "common/Errors.h"
#include "decode/ImageDecoder.h"
#include "shell/CurrentUserRegistry.h"
#include "shell/DesktopReader.h"
#include "shell/FileAssociations.h"
#include "shell/ThumbnailRegistration.h"
#include "xdg/DesktopEntry.h"
#include "xdg/FileUndo.h"
#include "xdg/XdgDesktop.h"
#include "xdg/XdgDirs.h"

extern char** environ;

namespace lumora {

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What earlier runs left on record, read before this run writes the store (unregistering
// removes it from the store before the desktop is told).
struct Record {
    std::vector<std::string> created;
    std::optional<std::vector<std::string>> lines, joined;
    std::optional<std::string> entryHash;
};

// The desktop is told once the store holds the new state: its files are rebuilt from the
// store alone, so they never disagree with what unregistering will remove. `desktop` is the
// command's one reading of the desktop's files, taken before anything was written.
xdg::DesktopRecord TellDesktop(
    const CurrentUserRegistry& store, const xdg::Associations& desktop, const Record& before,
    bool* changed = nullptr, xdg::FileUndo* undo = nullptr,
    const std::function<void(const xdg::DesktopRecord&)>& prepared = nullptr) {
    xdg::DesktopState state = DesktopReader::StateOf(store.Keys(), desktop);
    state.Created = before.created;
    state.Lines = before.lines;
    state.Joined = before.joined;
    state.EntryHash = before.entryHash;
    return xdg::Apply(state, desktop, changed, undo, prepared);
}

// A store registered before lumora.desktop was kept on the record wrote that entry itself: it
// is ours too.
Record RecordBefore(const CurrentUserRegistry& store) {
    const RegistryKeyMap keys = store.Keys();
    Record r;
    r.created = DesktopReader::CreatedOf(keys);
    r.lines = DesktopReader::LinesOf(keys);
    r.joined = DesktopReader::JoinedOf(keys);
    r.entryHash = DesktopReader::EntryHashOf(keys);
    const std::string entry = xdg::DesktopFilePath();
    const bool registered =
        RegistryKeys::GetString(
            keys, std::string(FileAssociations::ProgIdKey) + "\\shell\\open\\command", "")
            .has_value();
    if (registered && std::find(r.created.begin(), r.created.end(), entry) == r.created.end())
        r.created.push_back(entry);
    // A store that never registered added no line and extended none: every line naming us is
    // the user's (a synced list, a choice made before), also one that looks like ours.
    if (!registered && !r.lines && r.created.empty()) {
        r.lines.emplace();
        r.joined.emplace();
    }
    return r;
}

// The folder of path and those above it that do not exist yet, deepest first.
std::vector<std::string> MissingFoldersOf(const std::string& path) {
    std::vector<std::string> missing;
    std::string folder = path.substr(0, path.rfind('/'));
    struct stat st {};
    while (!folder.empty() && ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
        missing.push_back(folder);
        folder = folder.substr(0, folder.rfind('/'));
    }
    return missing;
}

void SetRecordValue(CurrentUserRegistry& store, const char* name, const std::string& text,
                    bool keepEmpty) {
    if (text.empty() && !keepEmpty)
        store.DeleteValue(DesktopReader::CreatedKey, name);
    else if (std::optional<std::string>(text) != store.GetString(DesktopReader::CreatedKey, name))
        store.SetString(DesktopReader::CreatedKey, name, text);
}

// Without a home the desktop files have no place, and the store would fall back to a folder
// relative to wherever the command was run: refuse before anything is written.
void NeedHome() {
    if (xdg::DataHome().empty() || xdg::ConfigHome().empty())
        throw InvalidOperationError("The home folder is unknown (HOME is not set).");
}

}  // namespace

std::string WindowsIntegration::ProgramPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // A full buffer may be a cut path; a deleted program's link ends in " (deleted)".
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return {};
    const std::string path(buf, static_cast<size_t>(n));
    if (!IsRegularFile(path)) return {};
    return path;
}

std::vector<std::string> WindowsIntegration::Register(bool openSettingsPage, bool takeOver) {
    const std::string program = ProgramPath();
    if (program.empty()) throw InvalidOperationError("The program path is unknown.");
    if (!xdg::ExecCanName(program))
        throw InvalidOperationError("Lumora cannot be registered from " + program +
                                    ": the desktop cannot start a program whose path holds "
                                    "\"%\". Move it to another folder and register again.");
    const std::string folder = program.substr(0, program.rfind('/'));
    NeedHome();
    DesktopReader::Install();
    // Read whole before anything is written: a list that cannot be read stops the command here.
    const xdg::Associations desktop = xdg::Associations::Read();
    const DesktopReader::Scope reading(desktop);

    CurrentUserRegistry store;
    // The data folder the store's first write makes is on record, so unregistering takes it
    // back once nothing else lies in it.
    const std::vector<std::string> storeFolders = MissingFoldersOf(store.FilePath());
    // One read and one write of the store for the whole registration.
    CurrentUserRegistry::Batch batch(store);
    // What the desktop's files were changed by, kept until the store's record of it is written.
    xdg::FileUndo desktopUndo;
    // Whether some desktop file is changed for good (a change that could not be put back).
    bool changed = false;
    xdg::DesktopRecord record;
    try {
        Record before = RecordBefore(store);
        // A file of the user's in the way stops the command before the store says registered.
        xdg::CheckOwnFiles(before.created, desktop);
        // Only the types this build decodes are claimed; unregistering below takes back every
        // known type, so the claims of a build with more decoders go too.
        const std::vector<std::string>& extensions = ImageDecoder::DecodedExtensions();
        FileAssociations::StepBack(store, extensions, &FileAssociations::OwnedByMachine);
        // A handler given back here is another program's in the look-ups below (they put other
        // programs' thumbnailers first), so it is not claimed again.
        ThumbnailRegistration::StepBack(store, &ThumbnailRegistration::OtherHandler);
        FileAssociations::Register(
            store, program, extensions,
            takeOver ? FileAssociations::ExtensionTest(&FileAssociations::CanTakeOver)
                     : FileAssociations::ExtensionTest(&FileAssociations::IsUnowned));
        // The plug-in alone draws nothing on this desktop: the thumbnailer command runs it.
        const std::string library = folder + "/lumora_thumbs.so";
        if (IsRegularFile(library) && xdg::IsExecutableFound(folder + "/lumora-thumbnailer"))
            ThumbnailRegistration::Register(store, library, [](const std::string& ext) {
                return ThumbnailRegistration::LookUp(ext);
            });
        batch.Commit();
        struct stat st {};
        for (const std::string& f : storeFolders)
            if (::lstat(f.c_str(), &st) == 0 &&
                std::find(before.created.begin(), before.created.end(), f) == before.created.end())
                before.created.push_back(f);
        // What the desktop's files may become is on record before the first of them changes:
        // a run killed half-way leaves them where unregistering finds them.
        auto keep = [&](const xdg::DesktopRecord& intent) {
            std::vector<std::string> created = before.created;
            for (const std::string& p : intent.Created)
                if (std::find(created.begin(), created.end(), p) == created.end())
                    created.push_back(p);
            SetRecordValue(store, DesktopReader::CreatedValue, DesktopReader::CreatedText(created),
                           false);
            SetRecordValue(store, DesktopReader::LinesValue, DesktopReader::LinesText(intent.Lines),
                           true);
            SetRecordValue(store, DesktopReader::JoinedValue,
                           DesktopReader::LinesText(intent.Joined), true);
            batch.Commit();
        };
        record = TellDesktop(store, desktop, before, &changed, &desktopUndo, keep);
        SetRecordValue(store, DesktopReader::CreatedValue,
                       DesktopReader::CreatedText(record.Created), false);
        // Written even when empty: their presence says the lines are on record.
        SetRecordValue(store, DesktopReader::LinesValue, DesktopReader::LinesText(record.Lines),
                       true);
        SetRecordValue(store, DesktopReader::JoinedValue, DesktopReader::LinesText(record.Joined),
                       true);
        SetRecordValue(store, DesktopReader::EntryValue, record.EntryHash, false);
        batch.Commit();
    } catch (...) {
        // Refused at any step (the store's folder, a desktop folder of root's, a full disk):
        // the desktop's files go back to what they were (Apply did so already when it was the
        // one refused), then the store with its lock and the data folders its first write
        // made, so the home is as it was and no store says registered for a desktop that
        // never heard of it. A desktop file that could not be put back keeps the store: it is
        // what unregistering takes those files back by.
        if (!changed) changed = !desktopUndo.Undo();
        if (!changed) {
            try {
                batch.Undo();
            } catch (const std::exception&) {
                // The refusal is what the user must read; a store that cannot be put back
                // stays as the commit wrote it, and unregistering removes it.
            }
        }
        throw;
    }
    if (openSettingsPage) OpenDefaultAppsPage();
    return record.Notes;
}

std::vector<std::string> WindowsIntegration::Unregister() {
    NeedHome();
    DesktopReader::Install();
    const xdg::Associations desktop = xdg::Associations::Read();
    const DesktopReader::Scope reading(desktop);
    CurrentUserRegistry store;
    CurrentUserRegistry::Batch batch(store);
    // Read before the product key (and the record in it) goes.
    const Record before = RecordBefore(store);
    // Every handler key of ours goes, also where another program's thumbnailer came since:
    // the store is the program's own.
    ThumbnailRegistration::Unregister(store, [&store](const std::string& ext) {
        return store.GetString(ThumbnailRegistration::HandlerKey(ext), "");
    });
    FileAssociations::Unregister(store, ImageDecoder::OrderedExtensions());
    batch.Commit();
    xdg::DesktopRecord record;
    bool changed = false;
    try {
        record = TellDesktop(store, desktop, before, &changed);
    } catch (...) {
        // The desktop's files are as they were: so is the store, whose record is what a later
        // --unregister takes them back by.
        if (!changed) {
            try {
                batch.Undo();
            } catch (const std::exception&) {
                // The refusal is what the user must read.
            }
        }
        throw;
    }
    // A store that records nothing goes with its lock, and then the folders registering made
    // for it, once empty: settings and reports in the data folder keep it.
    if (batch.RemoveWhenEmpty()) {
        std::vector<std::string> folders = record.Created;
        std::sort(folders.begin(), folders.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const std::string& f : folders)
            ::rmdir(f.c_str());
    }
    return record.Notes;
}

void WindowsIntegration::OpenDefaultAppsPage() {
    if (!xdg::IsExecutableFound("gnome-control-center")) return;
    char name[] = "gnome-control-center";
    char page[] = "default-apps";
    char* argv[] = {name, page, nullptr};
    pid_t pid = 0;
    // Not waited for: the settings window outlives the command-line run. Its result is ignored.
    ::posix_spawnp(&pid, name, nullptr, nullptr, argv, environ);
}

}  // namespace lumora
