// The desktop's association files, read once.
//
//   [SECTION] Key files      the parser, strict where GLib is strict
//   [SECTION] Reading        folders, lists, caches, applications, MIME database, thumbnailers
//   [SECTION] Questions      defaults, installed entries, thumbnailers
#include "xdg/Associations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "xdg/DesktopEntry.h"
#include "xdg/MimeApps.h"
#include "xdg/TextLines.h"
#include "xdg/XdgDirs.h"

namespace lumora::xdg {

namespace {

// [SECTION] Key files

using Group = std::map<std::string, std::string>;
using KeyFile = std::map<std::string, Group>;

// A key file as GLib reads it: groups of the same name merge, a repeated key keeps its last
// value, and a line that is neither blank, a comment, a group nor a key (or a key before any
// group) makes the whole file unreadable.
// GLib's rules for names: a group's is not empty and holds no "[" and no control character; a
// key's holds no "[" or "]" but for one locale suffix at its end ("Name[de_DE.UTF-8@euro]",
// letters, digits and "-_.@"; bytes past ASCII pass, as GLib's letters there do).
bool IsGroupName(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '[' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

bool IsKeyName(const std::string& key) {
    const size_t open = key.find_first_of("[]");
    if (open == std::string::npos) return !key.empty();
    if (open == 0 || key[open] == ']' || key.back() != ']') return false;
    for (size_t i = open + 1; i + 1 < key.size(); ++i) {
        const auto u = static_cast<unsigned char>(key[i]);
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
                        (u >= 'A' && u <= 'Z') || u == '-' || u == '_' || u == '.' || u == '@' ||
                        u >= 0x80;
        if (!ok) return false;
    }
    return true;
}

// `badLine`, when given, gets the number (from 1) of the line that makes it unreadable.
std::optional<KeyFile> ParseKeyFile(const std::string& text, size_t* badLine = nullptr) {
    KeyFile file;
    Group* current = nullptr;
    size_t start = 0, number = 0;
    auto bad = [&]() -> std::optional<KeyFile> {
        if (badLine) *badLine = number;
        return std::nullopt;
    };
    while (start < text.size()) {
        ++number;
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t b = 0;
        while (b < line.size() && (line[b] == ' ' || line[b] == '\t'))
            ++b;
        if (b == line.size() || line[b] == '#') continue;
        if (line[b] == '[') {
            const size_t close = line.find(']', b);
            if (close == std::string::npos) return bad();
            size_t rest = close + 1;
            while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t'))
                ++rest;
            if (rest != line.size()) return bad();
            const std::string name = line.substr(b + 1, close - b - 1);
            if (!IsGroupName(name)) return bad();
            current = &file[name];
            continue;
        }
        const size_t eq = line.find('=', b);
        if (eq == std::string::npos || !current) return bad();
        const std::string key = Trim(line.substr(b, eq - b));
        if (!IsKeyName(key)) return bad();
        size_t v = eq + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t'))
            ++v;
        (*current)[key] = line.substr(v);
    }
    return file;
}

// A string list value: items split at unescaped ";", escapes undone, the empty piece after a
// final ";" dropped. Nothing when the value is not UTF-8 (GLib then drops the whole value).
std::optional<std::vector<std::string>> StringList(const std::string& value) {
    if (!IsUtf8(value)) return std::nullopt;
    std::vector<std::string> items;
    std::string item;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            item += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else if (c == ';') {
            items.push_back(std::move(item));
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

// The text of a file of the desktop's, or nothing when it is missing or cannot be read: other
// programs' files are read the way GLib reads them, which passes such a file over.
std::optional<std::string> ReadQuietly(const std::string& path, int64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit) {
        std::string data(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        bool ok = true;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (ok) {
            data.resize(got);
            text = std::move(data);
        }
    }
    ::close(fd);
    return text;
}

constexpr int64_t kOtherFileLimit = 16 << 20;

std::vector<std::string> SortedNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Desktop ids below an applications folder: "vendor/app.desktop" is "vendor-app.desktop". The
// first file of an id wins. Sub-folders deeper than a few levels are not followed (a loop of
// links must not hang the registration).
void ListApps(const std::string& folder, const std::string& prefix, int depth,
              std::map<std::string, std::string>& apps) {
    if (depth > 4) return;
    for (const std::string& name : SortedNames(folder)) {
        const std::string path = folder + "/" + name;
        if (IsFolder(path)) {
            ListApps(path, prefix + name + "-", depth + 1, apps);
        } else if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) {
            apps.emplace(prefix + name, path);
        }
    }
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& items,
            const std::vector<std::string>& unless) {
    for (const std::string& i : items)
        if (std::find(to.begin(), to.end(), i) == to.end() &&
            std::find(unless.begin(), unless.end(), i) == unless.end())
            to.push_back(i);
}

// The program an Exec line starts: its first word with the desktop entry's quoting undone.
std::string FirstWord(const std::string& exec) {
    std::string word;
    size_t i = 0;
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t'))
        ++i;
    char quote = 0;
    for (; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quote == '"') {
            if (c == '\\' && i + 1 < exec.size()) {
                word += exec[++i];
            } else if (c == '"') {
                quote = 0;
            } else {
                word += c;
            }
        } else if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '\\' && i + 1 < exec.size()) {
            word += exec[++i];
        } else if (c == ' ' || c == '\t') {
            break;
        } else {
            word += c;
        }
    }
    return word;
}

}  // namespace

// [SECTION] Reading

Associations Associations::Read() {
    Associations a;
    a.ReadMimeDatabase();
    a.current_ = CurrentDesktops();
    auto add = [&](const std::string& path, bool user, bool config) {
        if (path.empty()) return;
        Folder f;
        f.path = path;
        f.user = user;
        f.config = config;
        a.folders_.push_back(std::move(f));
    };
    add(ConfigHome(), true, true);
    for (const std::string& d : ConfigDirs())
        add(d, false, true);
    add(DataHome().empty() ? std::string() : DataHome() + "/applications", true, false);
    for (const std::string& d : DataDirs())
        add(d + "/applications", false, false);

    // The user's own list is the one file that may be rewritten: it must be read whole or the
    // command stops here, before anything is written.
    if (!ConfigHome().empty()) {
        const std::string path = ConfigHome() + "/mimeapps.list";
        const std::optional<std::string> text = ReadListStrictly(path, MaxListBytes);
        a.userListExisted_ = text.has_value();
        a.userListText_ = text.value_or("");
        size_t bad = 0;
        if (!ParseKeyFile(a.userListText_, &bad)) a.userListBadLine_ = bad;
    }
    for (Folder& f : a.folders_)
        a.ReadFolder(f);
    a.ReadThumbnailers();

    auto addSession = [&](const Session& s) {
        if (std::find(a.sessions_.begin(), a.sessions_.end(), s) == a.sessions_.end())
            a.sessions_.push_back(s);
    };
    addSession(a.current_);
    addSession({});
    std::set<std::string> named;
    for (const Folder& f : a.folders_)
        for (const auto& [desktop, defaults] : f.desktopDefaults)
            named.insert(desktop);
    for (const std::string& desktop : named)
        addSession({desktop});
    return a;
}

Associations Associations::WithUserList(const std::string& text,
                                        const std::string& installed) const {
    Associations a = *this;
    a.userListText_ = text;
    for (Folder& f : a.folders_) {
        if (!f.user) continue;
        if (f.config) {
            f.tweaks.clear();
            f.desktopDefaults.clear();
            a.ReadFolder(f);
        } else if (!installed.empty()) {
            f.apps[installed] = f.path + "/" + installed;
            a.installed_[installed] = true;
        }
    }
    return a;
}

void Associations::ReadFolder(Folder& folder) {
    if (!folder.config) ListApps(folder.path, "", 0, folder.apps);
    // Every desktop's own list, not only the current session's: a line that is harmless in
    // one session may move the default in another. GLib asks for "<name>-mimeapps.list" with
    // the name lower-cased, so a file whose name has capitals is read by no session.
    static const std::string suffix = "-mimeapps.list";
    for (const std::string& name : SortedNames(folder.path)) {
        if (name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string desktop = name.substr(0, name.size() - suffix.size());
        if (std::any_of(desktop.begin(), desktop.end(),
                        [](char c) { return (c >= 'A' && c <= 'Z') || c == ':'; }))
            continue;
        if (auto text = ReadQuietly(folder.path + "/" + name, kOtherFileLimit))
            ReadDesktopList(folder, desktop, *text);
    }
    const std::string plain = folder.path + "/mimeapps.list";
    const bool userList = folder.user && folder.config;
    if (userList) {
        ReadList(folder, userListText_, MimeApps::AddedGroup, true);
    } else if (auto text = ReadQuietly(plain, kOtherFileLimit)) {
        ReadList(folder, *text, MimeApps::AddedGroup, true);
    }
    if (folder.config) return;
    if (auto text = ReadQuietly(folder.path + "/defaults.list", kOtherFileLimit))
        ReadList(folder, *text, MimeApps::AddedGroup, false);
    if (auto text = ReadQuietly(folder.path + "/mimeinfo.cache", kOtherFileLimit))
        ReadList(folder, *text, "MIME Cache", true);
}

void Associations::ReadList(Folder& folder, const std::string& text, const std::string& addedGroup,
                            bool tweaksAllowed) {
    const std::optional<KeyFile> file = ParseKeyFile(text);
    if (!file) return;
    auto each = [&](const std::string& group, auto&& use) {
        auto g = file->find(group);
        if (g == file->end()) return;
        for (const auto& [type, value] : g->second)
            if (std::optional<std::vector<std::string>> ids = StringList(value))
                use(folder.tweaks[Unalias(type)], *ids);
    };
    if (tweaksAllowed) {
        each(addedGroup, [](Tweaks& t, const std::vector<std::string>& ids) {
            Append(t.additions, ids, t.removals);
        });
        each("Removed Associations", [](Tweaks& t, const std::vector<std::string>& ids) {
            Append(t.removals, ids, t.additions);
            Append(t.named, ids, {});
        });
    }
    each(MimeApps::DefaultGroup,
         [](Tweaks& t, const std::vector<std::string>& ids) { Append(t.defaults, ids, {}); });
}

// A desktop-specific list: only its [Default Applications] counts (GLib warns about any other
// group there and passes it over).
void Associations::ReadDesktopList(Folder& folder, const std::string& desktop,
                                   const std::string& text) {
    const std::optional<KeyFile> file = ParseKeyFile(text);
    if (!file) return;
    auto g = file->find(MimeApps::DefaultGroup);
    if (g == file->end()) return;
    for (const auto& [type, value] : g->second)
        if (std::optional<std::vector<std::string>> ids = StringList(value))
            Append(folder.desktopDefaults[desktop][Unalias(type)], *ids, {});
}

void Associations::ReadMimeDatabase() {
    std::vector<std::string> roots;
    if (!DataHome().empty()) roots.push_back(DataHome());
    for (const std::string& d : DataDirs())
        roots.push_back(d);
    auto pairs = [](const std::string& text, auto&& use) {
        ForEachLine(text, [&](const std::string& line) {
            const size_t space = line.find(' ');
            if (space == std::string::npos || line.empty() || line.front() == '#') return;
            use(line.substr(0, space), Trim(line.substr(space + 1)));
        });
    };
    // The first database that names an alias wins, as the user's comes before the system's.
    for (const std::string& root : roots) {
        if (auto text = ReadQuietly(root + "/mime/aliases", kOtherFileLimit))
            pairs(*text, [&](const std::string& alias, const std::string& main) {
                aliases_.emplace(alias, main);
            });
        if (auto text = ReadQuietly(root + "/mime/subclasses", kOtherFileLimit))
            pairs(*text, [&](const std::string& type, const std::string& parent) {
                std::vector<std::string>& list = parents_[type];
                if (std::find(list.begin(), list.end(), parent) == list.end())
                    list.push_back(parent);
            });
    }
}

void Associations::ReadThumbnailers() {
    auto scan = [&](const std::string& folder, bool user) {
        for (const std::string& name : SortedNames(folder)) {
            if (name.size() <= 12 || name.compare(name.size() - 12, 12, ".thumbnailer") != 0)
                continue;
            const bool seen = std::any_of(thumbnailers_.begin(), thumbnailers_.end(),
                                          [&](const Thumbnailer& t) { return t.name == name; });
            if (seen) continue;
            const std::optional<std::string> text =
                ReadQuietly(folder + "/" + name, kOtherFileLimit);
            const std::optional<KeyFile> file = text ? ParseKeyFile(*text) : std::nullopt;
            if (!file) continue;
            auto group = file->find("Thumbnailer Entry");
            if (group == file->end()) continue;
            auto mime = group->second.find("MimeType");
            if (mime == group->second.end()) continue;
            // The thumbnail factory runs only an entry with a command whose TryExec is found.
            auto exec = group->second.find("Exec");
            if (exec == group->second.end() || Trim(exec->second).empty()) continue;
            auto tryExec = group->second.find("TryExec");
            if (tryExec != group->second.end()) {
                const std::string program = DesktopValue(Trim(tryExec->second));
                if (!program.empty() && !IsExecutableFound(program)) continue;
            }
            Thumbnailer t;
            t.name = name;
            t.user = user;
            for (const std::string& type :
                 StringList(mime->second).value_or(std::vector<std::string>()))
                t.types.push_back(Unalias(type));
            thumbnailers_.push_back(std::move(t));
        }
    };
    if (!DataHome().empty()) scan(DataHome() + "/thumbnailers", true);
    for (const std::string& d : DataDirs())
        scan(d + "/thumbnailers", false);
}

// [SECTION] Questions

std::string Associations::Unalias(const std::string& type) const {
    auto found = aliases_.find(type);
    return found == aliases_.end() ? type : found->second;
}

std::vector<std::string> Associations::WithParents(const std::string& type) const {
    std::vector<std::string> list{Unalias(type)};
    for (size_t i = 0; i < list.size() && list.size() < 64; ++i) {
        auto p = parents_.find(list[i]);
        if (p == parents_.end()) continue;
        for (const std::string& parent : p->second) {
            const std::string main = Unalias(parent);
            if (std::find(list.begin(), list.end(), main) == list.end()) list.push_back(main);
        }
    }
    return list;
}

bool Associations::Masked(size_t folder, const std::string& id) const {
    for (size_t i = 0; i < folder; ++i)
        if (folders_[i].apps.count(id)) return true;
    return false;
}

bool Associations::InScope(const Folder& f, Scope scope) const {
    return scope == Scope::All || (scope == Scope::User) == f.user;
}

bool Associations::IsInstalled(const std::string& id) const {
    auto known = installed_.find(id);
    if (known != installed_.end()) return known->second;
    bool ok = false;
    // As GLib takes an id: the first folder whose copy of it loads.
    for (const Folder& f : folders_) {
        auto app = f.apps.find(id);
        if (app == f.apps.end()) continue;
        const std::optional<std::string> text = ReadQuietly(app->second, kOtherFileLimit);
        const std::optional<KeyFile> file = text ? ParseKeyFile(*text) : std::nullopt;
        if (!file) continue;
        auto group = file->find("Desktop Entry");
        if (group == file->end()) continue;
        auto get = [&](const char* key) -> std::optional<std::string> {
            auto v = group->second.find(key);
            if (v == group->second.end()) return std::nullopt;
            return DesktopValue(v->second);
        };
        if (get("Type") != std::optional<std::string>("Application")) continue;
        const std::string tryExec = get("TryExec").value_or("");
        if (!tryExec.empty() && !IsExecutableFound(tryExec)) continue;
        // Hidden=true hides an entry from menus and lists, but GLib still loads it and opens
        // files with it when a list names it: to the defaults it is installed. An entry
        // without a command opens nothing.
        const std::string program = FirstWord(get("Exec").value_or(""));
        if (program.empty() || !IsExecutableFound(program)) continue;
        ok = true;
        break;
    }
    installed_[id] = ok;
    return ok;
}

std::optional<Associations::Found> Associations::DefaultOf(const std::string& type, Scope scope,
                                                           const std::string& passOver) const {
    return DefaultIn(current_, type, scope, passOver);
}

std::optional<Associations::Found> Associations::DefaultIn(const Session& session,
                                                           const std::string& type, Scope scope,
                                                           const std::string& passOver) const {
    // A removal stays in force for the parent types tried after the type itself, as in GLib.
    std::vector<std::string> blocked;
    for (const std::string& t : WithParents(type)) {
        std::vector<Found> candidates;
        auto listed = [&](const std::string& id) {
            return std::any_of(candidates.begin(), candidates.end(),
                               [&](const Found& f) { return f.Id == id; });
        };
        // Within a folder the session's own lists come first, then mimeapps.list and
        // defaults.list.
        for (const Folder& f : folders_) {
            if (!InScope(f, scope)) continue;
            for (const std::string& desktop : session) {
                auto own = f.desktopDefaults.find(desktop);
                if (own == f.desktopDefaults.end()) continue;
                auto ids = own->second.find(t);
                if (ids == own->second.end()) continue;
                for (const std::string& id : ids->second)
                    if (!listed(id)) candidates.push_back({id, true, t});
            }
            auto tw = f.tweaks.find(t);
            if (tw == f.tweaks.end()) continue;
            for (const std::string& id : tw->second.defaults)
                if (!listed(id)) candidates.push_back({id, true, t});
        }
        for (size_t i = 0; i < folders_.size(); ++i) {
            const Folder& f = folders_[i];
            if (!InScope(f, scope)) continue;
            auto tw = f.tweaks.find(t);
            if (tw == f.tweaks.end()) continue;
            for (const std::string& id : tw->second.additions)
                if (!Masked(i, id) &&
                    std::find(blocked.begin(), blocked.end(), id) == blocked.end() && !listed(id) &&
                    id != passOver)
                    candidates.push_back({id, false, t});
            for (const std::string& id : tw->second.removals)
                if (!Masked(i, id) && !listed(id)) blocked.push_back(id);
        }
        for (const Found& c : candidates)
            if (IsInstalled(c.Id)) return c;
    }
    return std::nullopt;
}

bool Associations::Removed(const std::string& type, const std::string& id) const {
    // Every folder, not only the user's configuration: a removal in the older list of
    // $XDG_DATA_HOME/applications (or one an administrator wrote) hides us from the type until
    // a line of an earlier folder names us again, and a line of ours would be that line.
    const std::string main = Unalias(type);
    for (const Folder& f : folders_) {
        auto tw = f.tweaks.find(main);
        if (tw == f.tweaks.end()) continue;
        const std::vector<std::string>& removals = tw->second.named;
        if (std::find(removals.begin(), removals.end(), id) != removals.end()) return true;
    }
    return false;
}

std::vector<std::string> Associations::ThumbnailersOf(const std::vector<std::string>& types,
                                                      Scope scope,
                                                      const std::set<std::string>& except) const {
    std::vector<std::string> found;
    for (const Thumbnailer& t : thumbnailers_) {
        if ((scope == Scope::User && !t.user) || (scope == Scope::System && t.user)) continue;
        if (except.count(t.name)) continue;
        const bool serves = std::any_of(types.begin(), types.end(), [&](const std::string& type) {
            return std::find(t.types.begin(), t.types.end(), Unalias(type)) != t.types.end();
        });
        if (serves) found.push_back(t.name);
    }
    return found;
}

}  // namespace lumora::xdg
