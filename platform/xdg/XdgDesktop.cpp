// The program's desktop files.
//
//   [SECTION] Paths and entry texts
//   [SECTION] The lines of the user's list
//   [SECTION] What is ours without a record
//   [SECTION] Apply
#include "xdg/XdgDesktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>

#include "crypto/Sha256.h"
#include "posix/Folders.h"
#include "xdg/DesktopEntry.h"
#include "xdg/FileUndo.h"
#include "xdg/MimeApps.h"
#include "xdg/MimePackage.h"
#include "xdg/XdgDirs.h"

namespace lumora::xdg {

namespace {

std::string JoinList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items)
        out += EscapeValue(i) + ";";
    return out;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (!Contains(list, item)) list.push_back(item);
}

// The folder of a file we are about to write, with every folder made for it noted in `made`.
// Desktop folders are read by the desktop's other programs but written by the user alone:
// 0755 whatever the umask.
void MakeFolderOf(const std::string& path, std::vector<std::string>& made) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::vector<std::string> now;
    const int err = MakeFolders(folder, 0755, &now);
    for (const std::string& f : now)
        AddOnce(made, f);
    if (err != 0) throw std::system_error(err, std::generic_category(), "cannot create " + folder);
}

std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The bytes of the regular file at path; nothing for a link, a folder or no file.
std::optional<std::string> ReadRegular(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return ReadWhole(path);
}

// The file prepared beside path (its folders noted in `made`). A link at the name is replaced
// by the file, never written through.
std::unique_ptr<PendingFile> Prepare(const std::string& path, const std::string& text,
                                     std::vector<std::string>& made) {
    MakeFolderOf(path, made);
    return std::make_unique<PendingFile>(path, text, AtLink::Replace);
}

// The folders MakeFolderOf would make for path, added to `list`.
void AddMissingFolders(std::vector<std::string>& list, const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    struct stat st {};
    while (!folder.empty() && folder != folder.root_path() && ::lstat(folder.c_str(), &st) != 0 &&
           errno == ENOENT) {
        AddOnce(list, folder.string());
        folder = folder.parent_path();
    }
}

std::string IdOf(const std::optional<Associations::Found>& found) {
    return found ? found->Id : std::string();
}

// The record's lines of one group, as "type=value".
std::vector<std::string> LinesOf(const std::vector<std::string>& record, const std::string& group) {
    const std::string head = "[" + group + "]";
    std::vector<std::string> out;
    for (const std::string& r : record)
        if (r.compare(0, head.size(), head) == 0) out.push_back(r.substr(head.size()));
    return out;
}

void Note(std::vector<std::string>& record, const std::string& group,
          const std::optional<std::string>& line) {
    if (line) AddOnce(record, "[" + group + "]" + *line);
}

// What of the user's list is ours: the whole lines we added and the user's lines we extended
// by our id, each on record as "[group]...".
struct Ours {
    std::vector<std::string> lines;
    std::vector<std::string> joined;
};

// Takes our id out of the lines of group on record, but from no type in keep.
void RemoveOurs(MimeApps& list, const std::string& group, const std::vector<std::string>& keep,
                const Ours& ours) {
    list.RemoveExcept(group, DesktopId, keep, LinesOf(ours.lines, group),
                      LinesOf(ours.joined, group));
}

std::string HashOf(const std::string& text) {
    return Sha256::Hex(Sha256::Of(text));
}

// Whether hash is one of the record's (one a line: a run stopped between writing its record
// and its entry leaves either text in place).
bool HashOnRecord(const std::string& record, const std::string& hash) {
    size_t start = 0;
    while (start <= record.size()) {
        size_t end = record.find('\n', start);
        if (end == std::string::npos) end = record.size();
        if (record.compare(start, end - start, hash) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Whether path is a folder on the way to one of the program's files (or the type folder of the
// MIME database), not one of the files.
bool IsFolderOnTheWay(const std::string& path) {
    const std::vector<std::string> files = DatabaseFiles();
    if (!files.empty() && path == files.back()) return true;  // the type folder
    for (const std::string& f :
         {DesktopFilePath(), LinkTarget(MimeAppsPath()), ThumbnailerPath(), MimePackagePath()})
        if (f.size() > path.size() && f.compare(0, path.size(), path) == 0 && f[path.size()] == '/')
            return true;
    return false;
}

// Whether path may be one the program made: one of its files, the user's list (the file a link
// there leads to), a file of the MIME database's rebuild or the type folder, or a folder on the
// way to one of these (the home itself and the root never). A record naming anything else was
// damaged or written by hand: nothing there is removed.
bool OwnPlace(const std::string& path) {
    std::vector<std::string> files = {DesktopFilePath(), LinkTarget(MimeAppsPath()),
                                      ThumbnailerPath(), MimePackagePath()};
    for (const std::string& f : DatabaseFiles())
        files.push_back(f);
    if (Contains(files, path)) return true;
    const char* homeEnv = std::getenv("HOME");
    const std::string home = homeEnv ? homeEnv : "";
    for (const std::string& f : files) {
        std::filesystem::path p = std::filesystem::path(f).parent_path();
        while (!p.empty() && p != p.root_path() && p.string() != home) {
            if (p.string() == path) return true;
            p = p.parent_path();
        }
    }
    return false;
}

// State without the types the desktop will not know (see KnownTypes): a line or MimeType entry
// for a type no file ever has lists the program for nothing. A line of ours for such a type
// from an earlier run goes like any other type we no longer list.
DesktopState WithKnownTypes(const DesktopState& state) {
    std::vector<std::string> all;
    for (const auto* from :
         {&state.Types, &state.OpenWithTypes, &state.DefaultTypes, &state.ThumbnailTypes})
        for (const std::string& t : *from)
            AddOnce(all, t);
    const std::vector<std::string> known = KnownTypes(all, state.Types);
    DesktopState out = state;
    for (auto* list : {&out.Types, &out.OpenWithTypes, &out.DefaultTypes, &out.ThumbnailTypes})
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [&](const std::string& t) { return !Contains(known, t); }),
                    list->end());
    return out;
}

}  // namespace

// [SECTION] Paths and entry texts

std::string DesktopFilePath() {
    return DataHome() + "/applications/" + DesktopId;
}

std::string MimeAppsPath() {
    return ConfigHome() + "/mimeapps.list";
}

std::string ThumbnailerPath() {
    return DataHome() + "/thumbnailers/" + ThumbnailerFile;
}

std::string DesktopFileText(const DesktopState& s) {
    // TryExec hides the entry once the program has moved or gone, instead of offering a
    // command that fails. The icon is the file shipped beside the program.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           EscapeValue(s.Name) + "\nComment=" + EscapeValue(s.Comment) +
           (s.Icon.empty() ? std::string() : "\nIcon=" + EscapeValue(s.Icon)) +
           "\nExec=" + QuoteExecArgument(s.Program) + " %f\nTryExec=" + EscapeValue(s.Program) +
           "\nMimeType=" + JoinList(s.Types) +
           "\nTerminal=false\nCategories=Graphics;Viewer;\nNoDisplay=false\n" +
           (s.Made.empty() ? std::string() : "X-Lumora-Made=" + JoinList(s.Made) + "\n");
}

std::string ThumbnailerText(const DesktopState& s) {
    return "[Thumbnailer Entry]\nTryExec=" + EscapeValue(s.ThumbnailerProgram) +
           "\nExec=" + QuoteExecArgument(s.ThumbnailerProgram) +
           " -s %s %i %o\nMimeType=" + JoinList(s.ThumbnailTypes) + "\n";
}

std::vector<std::string> ThumbnailTypes(const DesktopState& state, const Associations& desktop) {
    // Our own entry, in the user's folder or shipped system-wide, is no other program's.
    static const std::set<std::string> ours{ThumbnailerFile, "lumora-thumbnailer.thumbnailer"};
    std::vector<std::string> types;
    for (const std::string& t : state.ThumbnailTypes)
        if (desktop.ThumbnailersOf({t}, Associations::Scope::All, ours).empty()) types.push_back(t);
    return types;
}

// [SECTION] The lines of the user's list

namespace {

// Edits `list` (the user's list as read into `desktop`) to hold our lines for state, and
// returns the types that may not name us anywhere: those a list removed us from and those
// where we would move another program's default.
//
// GLib takes, per type, the [Default Applications] entries of every folder first, then the
// added associations folder by folder, the user's list first; the first installed id opens
// the file. So a line of ours is harmless where a default entry for the type itself decides,
// or where the program that opens the type now is named ahead of us on the same line.
std::vector<std::string> EditList(const DesktopState& state, const Associations& desktop,
                                  MimeApps& list, Ours& ours) {
    std::vector<std::string>& record = ours.lines;
    std::vector<std::string> shut, claimed, wanted;
    for (const auto* from : {&state.Types, &state.OpenWithTypes, &state.DefaultTypes})
        for (const std::string& t : *from)
            if (desktop.Removed(t, DesktopId)) AddOnce(shut, t);
    for (const std::string& t : state.DefaultTypes)
        if (!Contains(shut, t)) AddOnce(claimed, t);
    for (const std::string& t : state.OpenWithTypes)
        if (!Contains(shut, t)) AddOnce(wanted, t);

    // What no longer applies goes first; the defaults are then judged without it.
    RemoveOurs(list, MimeApps::AddedGroup, wanted, ours);
    RemoveOurs(list, MimeApps::DefaultGroup, claimed, ours);
    // Our entry is judged as installed: it is written with the list.
    const std::string entry = state.Application ? std::string(DesktopId) : std::string();
    const Associations base = desktop.WithUserList(list.Text(), entry);

    std::vector<std::string> listed;
    for (const std::string& t : wanted) {
        const std::optional<std::vector<std::string>> line =
            list.Effective(MimeApps::AddedGroup, t);
        // Listed already (by an earlier run, or by the user): the default it gives stands.
        if (line && Contains(*line, DesktopId)) {
            listed.push_back(t);
            continue;
        }
        // The program that opens the type through an association, in whichever session one
        // does (associations are the same in every session; a desktop's default entry decides
        // ahead of any line of ours there).
        std::optional<Associations::Found> owner;
        bool split = false;
        for (const Associations::Session& session : desktop.Sessions()) {
            if (Contains(claimed, t)) break;
            const std::optional<Associations::Found> o =
                base.DefaultIn(session, t, Associations::Scope::All);
            const bool decidedElsewhere =
                !o || o->Id == DesktopId || (o->FromDefault && o->Type == base.Unalias(t));
            if (decidedElsewhere) continue;
            if (!owner)
                owner = o;
            else if (owner->Id != o->Id)
                split = true;
        }
        // Two sessions open it with two programs: no one program can stand ahead of us.
        if (split) continue;
        if (!owner || (line && Contains(*line, owner->Id))) {
            // A line of the user's that lists others takes our id at its end.
            if (line && !line->empty())
                AddOnce(ours.joined, std::string("[") + MimeApps::AddedGroup + "]" + t);
            Note(record, MimeApps::AddedGroup, list.Add(MimeApps::AddedGroup, t, DesktopId));
        } else if (!line || line->empty()) {
            Note(record, MimeApps::AddedGroup,
                 list.Add(MimeApps::AddedGroup, t, DesktopId, owner->Id));
        } else {
            // The user's line lists others but not the program in effect (typically a program
            // since uninstalled, which GLib passes over): ours at its end would come before
            // that program. A line of our own stands in for theirs, with their entries first,
            // then that program, then us; theirs stays as written.
            std::vector<std::string> ids = *line;
            ids.push_back(owner->Id);
            ids.push_back(DesktopId);
            Note(record, MimeApps::AddedGroup, list.AddOwnLine(MimeApps::AddedGroup, t, ids));
        }
        listed.push_back(t);
    }
    // A type that already has a default line keeps it: the claim rules decided it may be
    // claimed, but the line is the user's (or names us already).
    for (const std::string& t : claimed)
        if (!list.HasLine(MimeApps::DefaultGroup, t))
            Note(record, MimeApps::DefaultGroup, list.Add(MimeApps::DefaultGroup, t, DesktopId));

    // GLib's own rules have the last word (masked ids, removals, parent types): a type we do
    // not claim whose default the new list would take from another program, in any session,
    // loses its line.
    const Associations after = desktop.WithUserList(list.Text(), entry);
    std::vector<std::string> keep;
    for (const std::string& t : listed) {
        bool moves = false;
        for (const Associations::Session& session : desktop.Sessions()) {
            const std::string was = IdOf(base.DefaultIn(session, t, Associations::Scope::All));
            if (!was.empty() && was != IdOf(after.DefaultIn(session, t, Associations::Scope::All)))
                moves = true;
        }
        if (!Contains(claimed, t) && moves) {
            AddOnce(shut, t);
            continue;
        }
        keep.push_back(t);
    }
    if (keep.size() != listed.size()) RemoveOurs(list, MimeApps::AddedGroup, keep, ours);
    for (const std::string& t : wanted)
        if (!Contains(listed, t)) AddOnce(shut, t);
    return shut;
}

}  // namespace

// [SECTION] What is ours without a record

OwnFound FindOwn(const Associations& desktop) {
    OwnFound found;
    const std::string entryPath = DesktopFilePath();
    if (const std::optional<std::string> text = ReadRegular(entryPath)) {
        if (const auto keys = ReadGroup(entryPath, "Desktop Entry")) {
            auto key = [&](const char* k) {
                const auto it = keys->find(k);
                return it == keys->end() ? std::string() : it->second;
            };
            DesktopState s;
            s.Name = key("Name");
            s.Comment = key("Comment");
            s.Icon = key("Icon");
            s.Program = key("TryExec");
            s.Types = SplitList(key("MimeType"));
            s.Made = SplitList(key("X-Lumora-Made"));
            if (!s.Program.empty() && DesktopFileText(s) == *text) {
                found.Any = true;
                found.Created.push_back(entryPath);
                // The folders registering made, the data folder's included (the caller tells
                // those apart; Apply removes none outside the places it writes).
                for (const std::string& f : s.Made)
                    AddOnce(found.Created, f);
            }
        }
    }
    const std::string thumbPath = ThumbnailerPath();
    if (const std::optional<std::string> text = ReadRegular(thumbPath)) {
        if (const auto keys = ReadGroup(thumbPath, "Thumbnailer Entry")) {
            DesktopState s;
            const auto exec = keys->find("TryExec");
            const auto types = keys->find("MimeType");
            if (exec != keys->end()) s.ThumbnailerProgram = exec->second;
            if (types != keys->end()) s.ThumbnailTypes = SplitList(types->second);
            found.Any = found.Any || (!s.ThumbnailerProgram.empty() && ThumbnailerText(s) == *text);
        }
    }
    const std::string package = MimePackagePath();
    if (const std::optional<std::string> text = ReadRegular(package); text && IsOurPackage(*text)) {
        found.Any = true;
        // Built from our package alone: the database goes with it.
        bool others = false;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator(std::filesystem::path(package).parent_path(), ec))
            others = others || (e.path() != package && e.path().extension() == ".xml");
        if (!others)
            for (const std::string& f : DatabaseFiles())
                if (Exists(f)) found.Created.push_back(f);
    }
    MimeApps list = MimeApps::Parse(desktop.UserListText());
    const std::string before = list.Text();
    for (const char* group : {MimeApps::AddedGroup, MimeApps::DefaultGroup})
        for (const std::string& l : list.MarkedLines(group, DesktopId, true))
            Note(found.Lines, group, l);
    if (!found.Lines.empty()) {
        found.Any = true;
        for (const char* group : {MimeApps::AddedGroup, MimeApps::DefaultGroup}) {
            list.RemoveExcept(group, DesktopId, {}, LinesOf(found.Lines, group), {});
            list.DropOwnMarks(group, {});
        }
        // A list that held nothing but our groups was made by registering.
        if (!before.empty() && list.Text().empty())
            found.Created.push_back(LinkTarget(MimeAppsPath()));
    }
    // The folders that hold only what registering puts there, once that is gone. The
    // applications folder is every program's and is left.
    if (found.Any) {
        const std::string mime =
            std::filesystem::path(package).parent_path().parent_path().string();
        for (const std::string& f : {DataHome() + "/thumbnailers", mime + "/packages", mime})
            if (Exists(f)) AddOnce(found.Created, f);
    }
    return found;
}

// [SECTION] Apply

namespace {

// The entry in the user's applications folder is ours only when a run of ours wrote it: one
// the user made by hand (or another program's of that name) is never replaced or removed.
void CheckEntry(const std::vector<std::string>& created) {
    const std::string path = DesktopFilePath();
    if (Exists(path) && !Contains(created, path))
        throw DesktopFileError(path +
                               " was not written by Lumora; it was left as it is and nothing was "
                               "changed. Rename or remove it, then register again.");
}

}  // namespace

void CheckOwnFiles(const std::vector<std::string>& created) {
    CheckEntry(created);
    CheckListTarget(MimeAppsPath());
}

void CheckOwnFiles(const std::vector<std::string>& created, const Associations& desktop) {
    CheckOwnFiles(created);
    if (const std::optional<size_t> bad = desktop.UserListBadLine())
        throw DesktopFileError(MimeAppsPath() + " cannot be read by the desktop: its line " +
                               std::to_string(*bad) +
                               " is neither a group, a key nor a comment. It was left as it is "
                               "and nothing was changed; correct that line, then register "
                               "again.");
}

DesktopRecord Apply(const DesktopState& state) {
    return Apply(state, Associations::Read());
}

DesktopRecord Apply(const DesktopState& asked, const Associations& desktop, bool* changed,
                    FileUndo* undo, const std::function<void(const DesktopRecord&)>& prepared) {
    const DesktopState state = WithKnownTypes(asked);
    if (changed) *changed = false;
    if (DataHome().empty() || ConfigHome().empty())
        throw std::system_error(ENOENT, std::generic_category(),
                                "the home folder is unknown (HOME is not set)");
    std::vector<std::string> made;
    for (const std::string& p : state.Created)
        if (Exists(p) && OwnPlace(p)) AddOnce(made, p);

    // A link in place of the list is written through: the file it leads to is the list, and
    // is what registering created when it was not there.
    const std::string listPath = MimeAppsPath();
    const std::string listFile = LinkTarget(listPath);
    // What a run stopped half-way left beside our files (every run holds the store's lock, so
    // none of these is another run's).
    for (const std::string& f : {DesktopFilePath(), ThumbnailerPath(), MimePackagePath(), listFile})
        RemoveTemporaries(f);
    RemoveRebuildTemporaries();
    MimeApps list = MimeApps::Parse(desktop.UserListText());
    const std::string before = list.Text();
    // A list written before lines were kept on record: the groups marked as ours tell.
    Ours ours;
    if (state.Lines) {
        ours.lines = *state.Lines;
    } else {
        for (const char* group : {MimeApps::AddedGroup, MimeApps::DefaultGroup})
            for (const std::string& l : list.MarkedLines(group, DesktopId))
                Note(ours.lines, group, l);
    }
    // A record from before the extended lines were kept: every other added line naming us may
    // be one, as that record's runs took it (from now on such lines are on record). No run ever
    // extended a default line, so the user's default lines naming us are theirs in any case.
    if (state.Joined) {
        ours.joined = *state.Joined;
    } else {
        for (const std::string& t : list.TypesListing(MimeApps::AddedGroup, DesktopId))
            AddOnce(ours.joined, std::string("[") + MimeApps::AddedGroup + "]" + t);
    }
    const std::vector<std::string> shut = EditList(state, desktop, list, ours);
    // The mark (and the header) of a group of ours whose lines are all gone: hand edits or
    // removals leave no empty group of ours behind.
    for (const char* group : {MimeApps::AddedGroup, MimeApps::DefaultGroup})
        list.DropOwnMarks(group, LinesOf(ours.lines, group));
    const std::string after = list.Text();

    // Refusals come before the first write.
    const std::string entryPath = DesktopFilePath();
    if (state.Application) CheckEntry(made);
    if (after != before) CheckListTarget(listPath);

    DesktopRecord result;
    // An entry of ours the user edited since: theirs now, kept as they left it.
    const bool edited = [&] {
        if (!state.EntryHash || !Contains(made, entryPath)) return false;
        const std::optional<std::string> now = ReadWhole(entryPath);
        return now && !HashOnRecord(*state.EntryHash, HashOf(*now));
    }();
    if (edited)
        result.Notes.push_back(entryPath +
                               " was edited since Lumora wrote it; it was kept as you left it.");

    // Every file this run writes is written beside its place first, so that a folder it may
    // not write (one an installer run with sudo left to root) or a full disk stops the run
    // before anything shows. What fails after that (a rename, the MIME database's rebuild) is
    // put back: the list, the entries and the package as they were, what a tool made and the
    // folders this run made gone. A refused run leaves the home as it found it.
    const std::vector<std::string> madeBefore = made;
    FileUndo local;
    FileUndo& log = undo ? *undo : local;
    try {
        const bool dropList = after.empty() && Contains(made, listFile);
        const bool writeList = !dropList && after != before;
        if (writeList && !desktop.UserListExisted()) AddOnce(made, listFile);
        const bool entryWas = Exists(entryPath);
        // What the run may make, worked out before it makes anything: the folders for its
        // files (the entry's when it is to be written), then what the MIME package's rebuild
        // may add.
        std::vector<std::string> mayMake = made;
        if (writeList) AddMissingFolders(mayMake, listPath);
        if (state.Application && !edited) AddMissingFolders(mayMake, entryPath);
        DesktopState thumbs = state;
        thumbs.ThumbnailTypes = ThumbnailTypes(state, desktop);
        const bool thumbnailer = state.Thumbnailer && !thumbs.ThumbnailTypes.empty();
        if (thumbnailer) AddMissingFolders(mayMake, ThumbnailerPath());
        MimePackageChange package(state.Application ? MimePackageText(asked.Types) : std::string(),
                                  made);
        for (const std::string& p : package.MayMake())
            AddOnce(mayMake, p);
        std::optional<std::string> entryText;
        // The texts the entry may hold while this run goes: the one there now, when it is ours,
        // and the new one.
        std::string entryHashes;
        if (state.Application) {
            DesktopState entry = state;
            // The folders among them, with the data folder's, ride in the entry.
            for (const std::string& p : mayMake)
                if (OwnPlace(p) && IsFolderOnTheWay(p)) entry.Made.push_back(p);
            for (const std::string& p : state.DataFolders)
                AddOnce(entry.Made, p);
            std::sort(entry.Made.begin(), entry.Made.end());
            entry.Types.clear();
            for (const std::string& t : state.Types)
                if (!Contains(shut, t) && !Contains(shut, desktop.Unalias(t)))
                    entry.Types.push_back(t);
            const std::string text = DesktopFileText(entry);
            if (edited) {
                result.EntryHash = *state.EntryHash;
                entryHashes = result.EntryHash;
            } else {
                const std::optional<std::string> now = ReadRegular(entryPath);
                if (now != text) entryText = text;
                result.EntryHash = HashOf(text);
                entryHashes = result.EntryHash;
                if (entryText && now && Contains(made, entryPath))
                    entryHashes = HashOf(*now) + "\n" + entryHashes;
            }
        }
        std::optional<std::string> thumbText;
        if (thumbnailer && ReadRegular(ThumbnailerPath()) != ThumbnailerText(thumbs))
            thumbText = ThumbnailerText(thumbs);
        // What the run may make is on record before it makes anything (the folders for its
        // files included): a run stopped anywhere after this leaves it where unregistering
        // finds it.
        if (prepared) {
            DesktopRecord intent;
            intent.Created = mayMake;
            if (entryText && !entryWas) AddOnce(intent.Created, entryPath);
            intent.Lines = ours.lines;
            intent.Joined = ours.joined;
            intent.EntryHash = entryHashes;
            prepared(intent);
        }
        std::optional<PendingFile> listWrite;
        if (writeList) {
            MakeFolderOf(listPath, made);
            listWrite.emplace(listPath, after);
        }
        std::unique_ptr<PendingFile> entryWrite, thumbWrite;
        if (entryText) entryWrite = Prepare(entryPath, *entryText, made);
        if (thumbText) thumbWrite = Prepare(ThumbnailerPath(), *thumbText, made);
        package.Prepare();

        if (dropList) {
            // A list that registering created and our removals emptied: it was never the
            // user's. One that was there before stays, even empty (and a link stays a link).
            log.Remove(listFile);
        } else if (listWrite) {
            log.Commit(*listWrite);
        }
        if (entryWrite) {
            log.Commit(*entryWrite);
            if (!entryWas) AddOnce(made, entryPath);
        } else if (!state.Application && Contains(made, entryPath) && !edited) {
            log.Remove(entryPath);
        }
        if (thumbWrite)
            log.Commit(*thumbWrite);
        else if (!thumbnailer)
            log.Remove(ThumbnailerPath());
        package.Commit(log);
    } catch (...) {
        for (const std::string& p : made)
            if (!Contains(madeBefore, p)) log.MadeFolder(p);
        const bool back = log.Undo();
        if (changed) *changed = !back;
        throw;
    }
    // The caller may still take it all back (its own record could not be written).
    for (const std::string& p : made)
        if (!Contains(madeBefore, p)) log.MadeFolder(p);

    // What we made and left empty goes, deepest first; a folder that holds anything now is
    // kept (and stays on the record until it is empty).
    std::sort(made.begin(), made.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::vector<std::string> left;
    for (const std::string& p : made) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) && ::rmdir(p.c_str()) == 0) continue;
        left.push_back(p);
    }
    std::sort(left.begin(), left.end());

    result.Created = std::move(left);
    // Our lines the list still holds as written. One changed since (GLib's "set as default"
    // adds its program to our line) is the user's from now on, but our id in it is still
    // ours: it is on record as a line we extended, so it loses our id when we go, however
    // many runs come in between.
    for (const std::string& r : ours.lines) {
        const size_t close = r.find(']');
        const size_t eq = r.find('=', close);
        if (r.empty() || r.front() != '[' || close == std::string::npos || eq == std::string::npos)
            continue;
        const std::string group = r.substr(1, close - 1);
        const std::string type = r.substr(close + 1, eq - close - 1);
        if (list.HasLine(group, type, r.substr(eq + 1)))
            AddOnce(result.Lines, r);
        else if (Contains(list.Entries(group, type), DesktopId))
            AddOnce(ours.joined, "[" + group + "]" + type);
    }
    // The user's lines that still list us.
    for (const std::string& j : ours.joined) {
        const size_t close = j.find(']');
        if (j.empty() || j.front() != '[' || close == std::string::npos) continue;
        if (Contains(list.Entries(j.substr(1, close - 1), j.substr(close + 1)), DesktopId))
            AddOnce(result.Joined, j);
    }
    return result;
}

}  // namespace lumora::xdg
