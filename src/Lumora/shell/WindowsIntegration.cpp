#include "shell/WindowsIntegration.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "common/Errors.h"
#include "decode/ImageDecoder.h"
#include "posix/DeferredStops.h"
#include "shell/CurrentUserRegistry.h"
#include "shell/DesktopReader.h"
#include "shell/FileAssociations.h"
#include "shell/ThumbnailRegistration.h"
#include "xdg/DesktopEntry.h"
#include "xdg/FileUndo.h"
#include "xdg/MimeApps.h"
#include "xdg/XdgDesktop.h"
#include "xdg/XdgDirs.h"

extern char** environ;

namespace lumora {

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What earlier runs left on record, read before this run changes anything.
struct Record {
    // The desktop's files and folders (Apply checks them), and the data folder with those above
    // it, made for the store.
    std::vector<std::string> created, storeFolders;
    std::optional<std::vector<std::string>> lines, joined;
    std::optional<std::string> entryHash;
    // Nothing was on record, yet files or lines of ours are there (the data folder deleted, the
    // store damaged): they were told by what they hold.
    bool found = false;
};

// The desktop is told from the store as it stands in the batch: its files are rebuilt from the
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
    struct stat st {};
    for (const std::string& f : before.storeFolders)
        if (::lstat(f.c_str(), &st) == 0) state.DataFolders.push_back(f);
    return xdg::Apply(state, desktop, changed, undo, prepared);
}

// The store's folder or one above it (never the home or the root): what the store's first
// write may have made.
bool IsStoreFolder(const std::string& path, const std::string& storePath) {
    const char* home = std::getenv("HOME");
    if (path.empty() || path == "/" || (home && path == home)) return false;
    const std::string folder = storePath.substr(0, storePath.rfind('/'));
    return folder == path ||
           (folder.size() > path.size() && folder.compare(0, path.size(), path) == 0 &&
            folder[path.size()] == '/');
}

// A store registered before lumora.desktop was kept on the record wrote that entry itself: it
// is ours too. A store with nothing on record (none, damaged, or one that never registered)
// falls back on what the desktop holds: our entry, thumbnailer entry and MIME package as we
// write them and our marked groups of lines are ours by what they hold; every other line
// naming us is the user's as far as anyone can tell.
Record RecordBefore(const CurrentUserRegistry& store, const xdg::Associations& desktop) {
    const RegistryKeyMap keys = store.Keys();
    Record r;
    for (const std::string& p : DesktopReader::CreatedOf(keys))
        (IsStoreFolder(p, store.FilePath()) ? r.storeFolders : r.created).push_back(p);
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
    if (!registered && !r.lines && r.created.empty()) {
        const xdg::OwnFound own = xdg::FindOwn(desktop);
        r.lines.emplace(own.Lines);
        r.joined.emplace();
        for (const std::string& p : own.Created)
            (IsStoreFolder(p, store.FilePath()) ? r.storeFolders : r.created).push_back(p);
        r.found = own.Any;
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

// Writes the record of the desktop's files into the store (in the batch; the caller commits):
// what Apply made or may make, with the folders the store's first write made, our whole lines,
// the user's lines we extended (both written even when empty: their presence says the lines
// are on record) and the entry's text.
void WriteRecord(CurrentUserRegistry& store, const xdg::DesktopRecord& record,
                 const std::vector<std::string>& storeFolders) {
    std::vector<std::string> created = record.Created;
    struct stat st {};
    for (const std::string& f : storeFolders)
        if (::lstat(f.c_str(), &st) == 0 &&
            std::find(created.begin(), created.end(), f) == created.end())
            created.push_back(f);
    SetRecordValue(store, DesktopReader::CreatedValue, DesktopReader::CreatedText(created), false);
    SetRecordValue(store, DesktopReader::LinesValue, DesktopReader::LinesText(record.Lines), true);
    SetRecordValue(store, DesktopReader::JoinedValue, DesktopReader::LinesText(record.Joined),
                   true);
    SetRecordValue(store, DesktopReader::EntryValue, record.EntryHash, false);
}

// Before the first change a stop signal (Ctrl+C) ends the command with nothing changed; after
// it the command finishes, or puts back what it did, and then ends (see DeferredStops).
void StopIfAsked() {
    if (DeferredStops::Caught() != 0) throw InvalidOperationError("Stopped; nothing was changed.");
}

// What a command without a record could not tell from the user's own and left: the lines that
// still name us and an entry that does not read as ours. Empty when nothing is left.
std::string LeftWithoutRecord() {
    std::vector<std::string> types;
    const std::string listPath = xdg::MimeAppsPath();
    const xdg::MimeApps list = xdg::MimeApps::Load(listPath);
    for (const char* group : {xdg::MimeApps::AddedGroup, xdg::MimeApps::DefaultGroup})
        for (const std::string& t : list.TypesListing(group, xdg::DesktopId))
            if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
    std::vector<std::string> parts;
    if (!types.empty()) {
        std::string named;
        for (const std::string& t : types)
            named += (named.empty() ? "" : ", ") + t;
        parts.push_back(listPath + " still names " + xdg::DesktopId + " for " + named);
    }
    struct stat st {};
    const std::string entry = xdg::DesktopFilePath();
    if (::lstat(entry.c_str(), &st) == 0) parts.push_back(entry + " is still there");
    if (parts.empty()) return {};
    std::string text;
    for (const std::string& p : parts)
        text += (text.empty() ? "" : "; ") + p;
    return text +
           ". Lumora has no record of what it added (its data folder is gone or its registry.json "
           "cannot be read) and cannot tell these from your own, so they were left as they are; "
           "remove what is Lumora's by hand.";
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

    CurrentUserRegistry store;
    // The data folder the store's lock makes is on record, so unregistering takes it back once
    // nothing else lies in it.
    const std::vector<std::string> storeFolders = MissingFoldersOf(store.FilePath());
    // One read and one write of the store for the whole registration, under one lock held from
    // before the first read: a --register and an --unregister at once run one after the other.
    CurrentUserRegistry::Batch batch(store);
    // What the desktop's files were changed by, kept until the store's record of it is written.
    xdg::FileUndo desktopUndo;
    // Whether some desktop file is changed for good (a change that could not be put back).
    bool changed = false;
    xdg::DesktopRecord record;
    try {
        StopIfAsked();
        // Read whole before anything is written: a list that cannot be read stops the command.
        const xdg::Associations desktop = xdg::Associations::Read();
        const DesktopReader::Scope reading(desktop);
        Record before = RecordBefore(store, desktop);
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
        for (const std::string& f : storeFolders)
            if (std::find(before.storeFolders.begin(), before.storeFolders.end(), f) ==
                before.storeFolders.end())
                before.storeFolders.push_back(f);
        // The store's first write comes once every desktop file is written beside its place,
        // and holds the registration with what the desktop's files may become: a run stopped
        // anywhere after it (killed, a power loss) leaves on record all that unregistering
        // must take back, and one stopped before it has changed nothing.
        auto keep = [&](const xdg::DesktopRecord& intent) {
            StopIfAsked();
            WriteRecord(store, intent, before.storeFolders);
            batch.Commit();
        };
        record = TellDesktop(store, desktop, before, &changed, &desktopUndo, keep);
        WriteRecord(store, record, before.storeFolders);
        batch.Commit();
    } catch (...) {
        // Refused at any step (the store's folder, a desktop folder of root's, a full disk):
        // the desktop's files go back to what they were (Apply did so already when it was the
        // one refused), then the store with its lock and the data folders its lock made, so the
        // home is as it was and no store says registered for a desktop that never heard of it.
        // A desktop file that could not be put back keeps the store: it is what unregistering
        // takes those files back by.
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
    CurrentUserRegistry store;
    // Held from before the first read, as for --register.
    CurrentUserRegistry::Batch batch(store);
    xdg::DesktopRecord record;
    bool found = false;
    try {
        StopIfAsked();
        const xdg::Associations desktop = xdg::Associations::Read();
        const DesktopReader::Scope reading(desktop);
        const Record before = RecordBefore(store, desktop);
        found = before.found;
        // Every handler key of ours goes, also where another program's thumbnailer came since:
        // the store is the program's own.
        ThumbnailRegistration::Unregister(store, [&store](const std::string& ext) {
            return store.GetString(ThumbnailRegistration::HandlerKey(ext), "");
        });
        FileAssociations::Unregister(store, ImageDecoder::OrderedExtensions());
        // The store keeps its record, unchanged on disk, until the desktop's files are gone: a
        // run stopped before that leaves it to the next --unregister, which takes them back.
        record = TellDesktop(store, desktop, before);
        // A store that records nothing goes with its lock, and then the folders registering
        // made for it, once empty: settings and reports in the data folder keep it.
        if (batch.RemoveWhenEmpty()) {
            std::vector<std::string> folders = record.Created;
            folders.insert(folders.end(), before.storeFolders.begin(), before.storeFolders.end());
            std::sort(
                folders.begin(), folders.end(),
                [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
            for (const std::string& f : folders)
                ::rmdir(f.c_str());
        }
    } catch (...) {
        // Nothing of the store was written: it keeps its record (what a later --unregister
        // takes the desktop's files back by); a lock this run made goes again.
        try {
            batch.Undo();
        } catch (const std::exception&) {
            // The refusal is what the user must read.
        }
        throw;
    }
    // Without a record, what cannot be told from the user's own stays, and the command says so.
    if (found) {
        const std::string left = LeftWithoutRecord();
        if (!left.empty()) {
            std::string text;
            for (const std::string& note : record.Notes)
                text += note + "\nLumora: ";
            throw xdg::DesktopFileError(text + left);
        }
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
