// The program's MIME package and the user's MIME database.
//
//   [SECTION] The system's databases and our definitions
//   [SECTION] Rebuilding the user's database
//   [SECTION] The package text
//   [SECTION] The database's files, and our package as found
//   [SECTION] The change of one run
#include "xdg/MimePackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "posix/Folders.h"
#include "xdg/DesktopEntry.h"
#include "xdg/FileUndo.h"
#include "xdg/MimeApps.h"
#include "xdg/TextLines.h"
#include "xdg/XdgDirs.h"

extern char** environ;

namespace lumora::xdg {

namespace {

namespace fs = std::filesystem;

// [SECTION] The system's databases and our definitions

std::string MimeFolder() {
    return DataHome().empty() ? std::string() : DataHome() + "/mime";
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Whether a system database maps the glob pattern to some type (globs2: "weight:type:pattern").
bool SystemHasGlob(const std::string& pattern) {
    for (const std::string& d : DataDirs()) {
        bool found = false;
        ForEachLine(ReadAll(d + "/mime/globs2"), [&](const std::string& line) {
            const size_t last = line.rfind(':');
            found = found || (last != std::string::npos &&
                              line.compare(last + 1, std::string::npos, pattern) == 0);
        });
        if (found) return true;
    }
    return false;
}

// The types and aliases the system databases name ("types": one a line; "aliases": "alias
// type"), and whether any system database was found at all.
struct SystemDatabase {
    bool found = false;
    std::set<std::string> names;
};

SystemDatabase ReadSystemDatabase() {
    SystemDatabase db;
    auto lines = [](const std::string& text, auto&& use) {
        ForEachLine(text, [&](const std::string& line) {
            if (!line.empty() && line.front() != '#') use(line);
        });
    };
    for (const std::string& d : DataDirs()) {
        std::error_code ec;
        if (!fs::is_regular_file(d + "/mime/types", ec)) continue;
        db.found = true;
        lines(ReadAll(d + "/mime/types"), [&](const std::string& l) { db.names.insert(l); });
        lines(ReadAll(d + "/mime/aliases"),
              [&](const std::string& l) { db.names.insert(l.substr(0, l.find(' '))); });
    }
    return db;
}

// One definition the package may carry: the type, and what it adds when the system lacks it.
struct Definition {
    const char* type;
    const char* comment;  // null: the type is the system's; only missing globs are added
    std::vector<const char*> aliases;
    std::vector<const char*> globs;
    bool claimedOnly;  // only when the program's entry lists the type (an optional decoder)
};

// By name only: no magic and no other glob (see the header).
const std::vector<Definition>& Definitions() {
    static const std::vector<Definition> defs = {
        {"image/vnd.radiance", "Radiance HDR picture", {}, {"*.hdr"}, false},
        // Large documents share the Photoshop type and its signature; only the name is missing.
        {"image/vnd.adobe.photoshop", nullptr, {}, {"*.psb"}, false},
        // JPEG XR under the type newer databases give it (the table's main type, which the
        // default lines name), with the older Windows name as its alias, so the lines of either
        // name hold. Only when this build opens it: the decoder program is optional.
        {"image/jxr", "JPEG XR picture", {"image/vnd.ms-photo"}, {"*.jxr", "*.wdp", "*.hdp"}, true},
    };
    return defs;
}

// The element for one definition, empty when the system lacks nothing of it. A type the system
// does not know is defined, with those of its aliases it does not know either; a glob goes in
// only where no system type has it, so a system's own claim on a name is never shadowed (the
// type then still exists, for the lines that name it, but no file takes it by that name).
std::string ElementOf(const Definition& d, const SystemDatabase& db,
                      const std::vector<std::string>& claimed, std::vector<std::string>* types) {
    if (d.claimedOnly && std::find(claimed.begin(), claimed.end(), d.type) == claimed.end())
        return {};
    const bool define = d.comment && !db.names.count(d.type);
    std::string body;
    if (define) {
        body += std::string("    <comment>") + d.comment + "</comment>\n";
        if (types) types->push_back(d.type);
        for (const char* a : d.aliases)
            if (!db.names.count(a)) {
                body += std::string("    <alias type=\"") + a + "\"/>\n";
                if (types) types->push_back(a);
            }
    }
    for (const char* g : d.globs)
        if (!SystemHasGlob(g)) body += std::string("    <glob pattern=\"") + g + "\"/>\n";
    if (body.empty()) return {};
    return std::string("  <mime-type type=\"") + d.type + "\">\n" + body + "  </mime-type>\n";
}

// [SECTION] Rebuilding the user's database

std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.insert(e.path().filename().string());
    return names;
}

// update-mime-database with every file it writes readable by all but writable by the user
// alone, whatever the umask we were started with (a stricter one stays); in a data folder that
// others may not enter, readable by the user alone. The umask is set in the child only: the
// program's other threads must not see it change. Nothing when the database was rebuilt, or
// there is no folder or tool to rebuild it with; else what went wrong, as the tool said it.
std::optional<std::string> Rebuild() {
    const std::string folder = MimeFolder();
    if (folder.empty()) return std::nullopt;
    const std::string tool = ExecutablePath("update-mime-database");
    if (tool.empty()) return std::nullopt;
    struct stat st {};
    const bool privateHome = ::stat(DataHome().c_str(), &st) == 0 && (st.st_mode & 077) == 0;
    const mode_t extra = privateHome ? 077 : 022;
    std::string arg0 = "update-mime-database";
    std::vector<char*> argv{arg0.data(), const_cast<char*>(folder.c_str()), nullptr};
    // Its standard error is kept for the sentence of a failure (a full disk); standard output
    // goes nowhere: it explains at length when the folder is not on the search path.
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return std::string("cannot start update-mime-database");
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(err[0]);
        ::close(err[1]);
        return std::string("cannot start update-mime-database");
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here: the parent may have other threads.
        const mode_t old = ::umask(0);
        ::umask(old | extra);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        ::dup2(err[1], 2);
        ::execve(tool.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    ::close(err[1]);
    std::string said;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buf, static_cast<size_t>(n));
        if (said.size() > 16384) said.erase(0, said.size() - 4096);  // the end tells
    }
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    // What it had written beside its files is of no use now.
    RemoveRebuildTemporaries();
    std::string last;
    ForEachLine(said, [&](const std::string& line) {
        if (!line.empty()) last = line;
    });
    return last.empty() ? std::string("update-mime-database failed") : last;
}

bool OtherPackagesLeft() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(MimeFolder() + "/packages", ec))
        if (e.path().extension() == ".xml") return true;
    return false;
}

}  // namespace

// [SECTION] The package text

std::string MimePackagePath() {
    const std::string folder = MimeFolder();
    return folder.empty() ? std::string() : folder + "/packages/lumora.xml";
}

std::string MimePackageText(const std::vector<std::string>& claimed) {
    const SystemDatabase db = ReadSystemDatabase();
    std::string types;
    for (const Definition& d : Definitions())
        types += ElementOf(d, db, claimed, nullptr);
    if (types.empty()) return {};
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
           types + "</mime-info>\n";
}

std::vector<std::string> KnownTypes(const std::vector<std::string>& types,
                                    const std::vector<std::string>& claimed) {
    const SystemDatabase db = ReadSystemDatabase();
    if (!db.found) return types;
    std::vector<std::string> defined;
    for (const Definition& d : Definitions())
        ElementOf(d, db, claimed, &defined);
    std::vector<std::string> known;
    for (const std::string& t : types)
        if (db.names.count(t) || std::find(defined.begin(), defined.end(), t) != defined.end())
            known.push_back(t);
    return known;
}

// [SECTION] The database's files, and our package as found

std::vector<std::string> DatabaseFiles() {
    const std::string folder = MimeFolder();
    if (folder.empty()) return {};
    // Every type of the package is an image type (Definitions): "image" is the one type folder.
    static const char* const names[] = {
        "XMLnamespaces", "aliases",    "generic-icons", "globs", "globs2",  "icons", "magic",
        "mime.cache",    "subclasses", "treemagic",     "types", "version", "image"};
    std::vector<std::string> out;
    for (const char* n : names)
        out.push_back(folder + "/" + n);
    return out;
}

void RemoveRebuildTemporaries() {
    const std::string folder = MimeFolder();
    if (folder.empty()) return;
    // update-mime-database writes each file as "<name>.new" and renames it into place; one
    // stopped half-way leaves those. Only the names it writes for our package are touched.
    std::vector<std::string> ours = DatabaseFiles();
    for (const Definition& d : Definitions()) {
        ours.push_back(folder + "/" + d.type + ".xml");
        for (const char* a : d.aliases)
            ours.push_back(folder + "/" + a + ".xml");
    }
    std::error_code ec;
    for (const std::string& in : {folder, folder + "/image"})
        for (const auto& e : fs::directory_iterator(in, ec)) {
            const std::string p = e.path().string();
            if (p.size() > 4 && p.compare(p.size() - 4, 4, ".new") == 0 &&
                std::find(ours.begin(), ours.end(), p.substr(0, p.size() - 4)) != ours.end())
                ::unlink(p.c_str());
        }
}

bool IsOurPackage(const std::string& text) {
    // The text Lumora writes: the header, then for each definition its element with nothing
    // but the comment, aliases and globs that definition may carry, then the closing line.
    std::vector<std::string> lines;
    ForEachLine(text, [&](const std::string& l) { lines.push_back(l); });
    if (text.empty() || text.back() != '\n' || lines.size() < 5 ||
        lines[0] != "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" ||
        lines[1] != "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">" ||
        lines.back() != "</mime-info>")
        return false;
    size_t i = 2;
    const size_t end = lines.size() - 1;
    while (i < end) {
        const Definition* def = nullptr;
        for (const Definition& d : Definitions())
            if (lines[i] == std::string("  <mime-type type=\"") + d.type + "\">") def = &d;
        if (!def) return false;
        size_t body = 0;
        for (++i; i < end && lines[i] != "  </mime-type>"; ++i, ++body) {
            bool known = def->comment &&
                         lines[i] == std::string("    <comment>") + def->comment + "</comment>";
            for (const char* a : def->aliases)
                known = known || lines[i] == std::string("    <alias type=\"") + a + "\"/>";
            for (const char* g : def->globs)
                known = known || lines[i] == std::string("    <glob pattern=\"") + g + "\"/>";
            if (!known) return false;
        }
        if (i == end || body == 0) return false;
        ++i;
    }
    return true;
}

// [SECTION] The change of one run

MimePackageChange::MimePackageChange(std::string text, std::vector<std::string>& made)
    : text_(std::move(text)), made_(made) {
    const std::string path = MimePackagePath();
    std::error_code ec;
    // A link at the package's name is never read or written through: it is replaced.
    if (path.empty() || text_.empty() ||
        (fs::is_regular_file(fs::symlink_status(path, ec)) && ReadAll(path) == text_))
        return;
    write_ = true;
}

void MimePackageChange::Prepare() {
    if (!write_ || pending_) return;
    const std::string folder = MimeFolder();
    // New folders get 0755 whatever the umask: read by the desktop, written by the user alone.
    if (const int err = MakeFolders(folder + "/packages", 0755, &made_); err != 0)
        throw std::system_error(err, std::generic_category(), "cannot create " + folder);
    pending_ = std::make_unique<PendingFile>(MimePackagePath(), text_, AtLink::Replace);
}

MimePackageChange::~MimePackageChange() = default;

std::vector<std::string> MimePackageChange::MayMake() const {
    if (!write_) return {};
    std::vector<std::string> out;
    struct stat st {};
    // The folders Prepare makes, outermost first, then the rebuild's files.
    for (std::string f = MimeFolder() + "/packages";
         !f.empty() && ::lstat(f.c_str(), &st) != 0 && errno == ENOENT;
         f = f.substr(0, f.rfind('/')))
        out.insert(out.begin(), f);
    for (const std::string& p : DatabaseFiles())
        if (::lstat(p.c_str(), &st) != 0) out.push_back(p);
    return out;
}

void MimePackageChange::RemoveDatabase(FileUndo& undo) {
    // Nothing of anyone's is left to build from: the files the rebuild wrote at the top of the
    // folder for our package alone go, and the descriptions of our types in the type folder
    // it made (a rebuild stopped half-way leaves them). Files that were there before stay as
    // the rebuild left them, and the folders are removed by the caller once they are empty.
    // Only the names the rebuild writes: any other file on the record is not ours to remove.
    // One that cannot go (a mime folder made root's since) would keep defining our types: the
    // run is refused, and put back, rather than reported done.
    const std::string folder = MimeFolder();
    std::vector<std::string> names = DatabaseFiles();
    const std::vector<std::string> top = names;
    if (std::find(made_.begin(), made_.end(), folder + "/image") != made_.end())
        for (const Definition& d : Definitions()) {
            names.push_back(folder + "/" + d.type + ".xml");
            for (const char* a : d.aliases)
                names.push_back(folder + "/" + a + ".xml");
        }
    std::error_code ec;
    for (const std::string& p : names) {
        const bool onRecord = std::find(made_.begin(), made_.end(), p) != made_.end() ||
                              std::find(top.begin(), top.end(), p) == top.end();
        if (onRecord && fs::is_regular_file(fs::symlink_status(p, ec))) undo.Remove(p);
    }
}

void MimePackageChange::Commit(FileUndo& undo) {
    const std::string path = MimePackagePath();
    if (path.empty()) return;
    const std::string folder = MimeFolder();
    struct stat st {};
    const bool there = ::lstat(path.c_str(), &st) == 0;
    if (!text_.empty() && !pending_) return;
    if (text_.empty() && !there) {
        // Our package is gone already, yet a database built for it is on record: a run stopped
        // after removing the package. What that run had still to do is done now.
        const std::vector<std::string> names = DatabaseFiles();
        if (std::none_of(made_.begin(), made_.end(), [&](const std::string& p) {
                return std::find(names.begin(), names.end(), p) != names.end();
            }))
            return;
        if (!OtherPackagesLeft()) {
            RemoveDatabase(undo);
            return;
        }
    }
    // Undoing puts the package back first, then rebuilds from the packages there are by then;
    // with none left, the files this rebuild added are gone already.
    undo.Then([] { return !OtherPackagesLeft() || !Rebuild(); });
    const std::set<std::string> before = NamesIn(folder);
    if (text_.empty() && there)
        undo.Remove(path);
    else if (!text_.empty())
        undo.Commit(*pending_);
    const std::optional<std::string> failed = Rebuild();
    for (const std::string& name : NamesIn(folder))
        if (!before.count(name)) {
            made_.push_back(folder + "/" + name);
            undo.Appeared(folder + "/" + name);
        }
    const bool othersLeft = OtherPackagesLeft();
    // A database that describes nothing of anyone's cannot be half built: a failed rebuild
    // after our package went only matters while others are left.
    if (failed && (!text_.empty() || othersLeft)) {
        // The tool says why in the system's words (a full disk, a folder of root's): the same
        // sentence as any other file that cannot be written.
        for (const int e : {ENOSPC, EDQUOT, EACCES, EPERM, EROFS})
            if (failed->find(std::generic_category().message(e)) != std::string::npos)
                throw std::system_error(e, std::generic_category(),
                                        "cannot update the MIME database in " + folder);
        throw std::system_error(
            EIO, std::generic_category(),
            "cannot update the MIME database in " + folder + " (" + *failed + ")");
    }
    if (!text_.empty() || othersLeft) return;
    RemoveDatabase(undo);
}

}  // namespace lumora::xdg
