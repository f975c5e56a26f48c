#include "xdg/MimeApps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "posix/Folders.h"
#include "xdg/DesktopEntry.h"

namespace lumora::xdg {

namespace {

// "[Name]" (blanks and a CR around it allowed) gives Name.
std::optional<std::string> HeaderName(const std::string& line) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
    return t.substr(1, t.size() - 2);
}

struct KeyLine {
    std::string key;
    size_t valueStart = 0;  // index of the value in the line
    size_t valueEnd = 0;    // end of the value (before a trailing CR or blanks)
};

std::optional<KeyLine> SplitKey(const std::string& line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string key = Trim(line.substr(0, eq));
    if (key.empty() || key.front() == '#') return std::nullopt;
    KeyLine k;
    k.key = key;
    k.valueStart = eq + 1;
    while (k.valueStart < line.size() && (line[k.valueStart] == ' ' || line[k.valueStart] == '\t'))
        ++k.valueStart;
    k.valueEnd = line.size();
    while (k.valueEnd > k.valueStart &&
           (line[k.valueEnd - 1] == '\r' || line[k.valueEnd - 1] == ' ' ||
            line[k.valueEnd - 1] == '\t'))
        --k.valueEnd;
    return k;
}

// Removes every item equal to id from a ";"-separated value, with the separator after it, or
// the one before it when it is the last item without one (so "a;id" goes back to "a").
std::string RemoveItem(const std::string& value, const std::string& id) {
    std::string v = value;
    size_t start = 0;
    while (start < v.size()) {
        size_t end = v.find(';', start);
        const bool last = end == std::string::npos;
        if (last) end = v.size();
        if (Trim(v.substr(start, end - start)) == id) {
            if (!last)
                v.erase(start, end + 1 - start);
            else if (start > 0)
                v.erase(start - 1);
            else
                v.erase(start);
            continue;
        }
        start = end + 1;
    }
    return v;
}

}  // namespace

MimeApps MimeApps::Parse(const std::string& text) {
    MimeApps m;
    m.finalNewline_ = text.empty() || text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        m.lines_.push_back({text.substr(start, end - start), false});
        start = end + 1;
    }
    return m;
}

MimeApps MimeApps::Load(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return Parse(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
}

std::string MimeApps::Text() const {
    std::string out;
    const Line* last = nullptr;
    for (const Line& l : lines_) {
        if (l.ours) continue;
        if (last) out += '\n';
        out += l.text;
        last = &l;
    }
    // A blank line that became last (the line after it was ours and went) still needs its
    // "\n": without one it would vanish from the file.
    if (last && (finalNewline_ || last->text.empty())) out += '\n';
    return out;
}

const MimeApps::Index& MimeApps::Indexed() const {
    if (index_) return *index_;
    Index index;
    std::vector<GroupSpan>* open = nullptr;
    std::string openName;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].ours) continue;
        if (const std::optional<std::string> h = HeaderName(lines_[i].text)) {
            openName = *h;
            open = &index.groups[openName];
            open->push_back({i, i + 1});
            continue;
        }
        if (!open) continue;
        open->back().end = i + 1;
        if (const std::optional<KeyLine> k = SplitKey(lines_[i].text))
            index.keys[{openName, k->key}].push_back(i);
    }
    index_ = std::move(index);
    return *index_;
}

bool MimeApps::IsOwnGroup(const GroupSpan& g, const std::string& id) const {
    bool any = false, marked = false;
    const std::string tail = id + ";";
    for (size_t i = g.header + 1; i < g.end; ++i) {
        if (lines_[i].ours || Trim(lines_[i].text).empty()) continue;
        if (lines_[i].text == OwnMark) {
            marked = true;
            continue;
        }
        const std::optional<KeyLine> k = SplitKey(lines_[i].text);
        if (!k) return false;
        const std::string value = lines_[i].text.substr(k->valueStart, k->valueEnd - k->valueStart);
        if (value != tail) {
            // "first;id;" (or "a;b;id;", standing in for a user's line), only below our mark: a
            // user's "other;id;" line (our id appended to it) looks the same, and its other id
            // is theirs.
            if (!marked || value.size() <= tail.size() + 1 ||
                value.compare(value.size() - tail.size(), tail.size(), tail) != 0)
                return false;
            const std::string first = value.substr(0, value.size() - tail.size());
            if (first.back() != ';') return false;
            size_t start = 0;
            while (start < first.size()) {
                const size_t end = first.find(';', start);
                const std::string item = first.substr(start, end - start);
                if (item.empty() || Trim(item) != item || item == id) return false;
                start = end + 1;
            }
        }
        any = true;
    }
    return any;
}

std::vector<std::string> MimeApps::Entries(const std::string& group,
                                           const std::string& type) const {
    std::vector<std::string> out;
    const Index& index = Indexed();
    auto found = index.keys.find({group, type});
    if (found == index.keys.end()) return out;
    for (size_t i : found->second) {
        const KeyLine k = *SplitKey(lines_[i].text);
        for (std::string& item :
             SplitList(lines_[i].text.substr(k.valueStart, k.valueEnd - k.valueStart)))
            out.push_back(std::move(item));
    }
    return out;
}

std::optional<std::vector<std::string>> MimeApps::Effective(const std::string& group,
                                                            const std::string& type) const {
    const Index& index = Indexed();
    auto found = index.keys.find({group, type});
    if (found == index.keys.end()) return std::nullopt;
    const std::string& text = lines_[found->second.back()].text;
    const KeyLine k = *SplitKey(text);
    return SplitList(text.substr(k.valueStart, k.valueEnd - k.valueStart));
}

bool MimeApps::HasLine(const std::string& group, const std::string& type) const {
    return Indexed().keys.count({group, type}) != 0;
}

std::optional<std::string> MimeApps::Add(const std::string& group, const std::string& type,
                                         const std::string& id, const std::string& first) {
    const Index& index = Indexed();
    auto lines = index.keys.find({group, type});
    if (lines != index.keys.end()) {
        // The last line of the type is the one that counts; one that lists others takes id at
        // its end. An empty one stays as the user left it: our own line below shadows it.
        std::string& text = lines_[lines->second.back()].text;
        const KeyLine k = *SplitKey(text);
        const std::string value = text.substr(k.valueStart, k.valueEnd - k.valueStart);
        const std::vector<std::string> items = SplitList(value);
        if (std::find(items.begin(), items.end(), id) != items.end()) return std::nullopt;
        if (!items.empty()) {
            // "a;" gains "id;", "a" gains ";id": removing id later gives back the same text.
            const std::string add = value.back() == ';' ? id + ";" : ";" + id;
            text.insert(k.valueEnd, add);
            return std::nullopt;
        }
    }
    const std::string line = type + "=" + (first.empty() ? std::string() : first + ";") + id + ";";
    // A line naming another program goes only below our mark (an older group of ours without
    // one would stop being ours with it).
    AddToOwnGroup(group, type, line, id, !first.empty());
    return line;
}

std::string MimeApps::AddOwnLine(const std::string& group, const std::string& type,
                                 const std::vector<std::string>& ids) {
    std::string line = type + "=";
    for (const std::string& i : ids)
        line += i + ";";
    AddToOwnGroup(group, type, line, ids.empty() ? std::string() : ids.back(), ids.size() > 1);
    return line;
}

void MimeApps::AddToOwnGroup(const std::string& group, const std::string& type,
                             const std::string& line, const std::string& id, bool needsMark) {
    const Index& index = Indexed();
    auto groups = index.groups.find(group);
    auto marked = [&](const GroupSpan& g) {
        for (size_t i = g.header + 1; i < g.end; ++i)
            if (!lines_[i].ours && lines_[i].text == OwnMark) return true;
        return false;
    };
    if (groups != index.groups.end() && IsOwnGroup(groups->second.back(), id) &&
        (!needsMark || marked(groups->second.back()))) {
        const GroupSpan g = groups->second.back();
        // Before the blank lines that end the group, so the file keeps its paragraphs.
        size_t at = g.end;
        while (at > g.header + 1 && (lines_[at - 1].ours || Trim(lines_[at - 1].text).empty()))
            --at;
        bool blankAfter = true;
        for (size_t i = at; i < lines_.size() && blankAfter; ++i)
            blankAfter = lines_[i].ours || Trim(lines_[i].text).empty();
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), {line, false});
        if (!blankAfter) {
            index_.reset();
            return;
        }
        // Only blank lines follow (our group ends the file, as it usually does): the index
        // gains the line instead of being built again, so adding every type of ours to a long
        // list costs one pass over it, not one per type.
        index_->groups[group].back().end += 1;
        index_->keys[{group, type}].push_back(at);
    } else {
        const size_t header = lines_.size();
        lines_.push_back({"[" + group + "]", false});
        lines_.push_back({OwnMark, false});
        lines_.push_back({line, false});
        index_->groups[group].push_back({header, header + 3});
        index_->keys[{group, type}].push_back(header + 2);
    }
}

void MimeApps::RemoveExcept(const std::string& group, const std::string& id,
                            const std::vector<std::string>& keep) {
    Remove(group, id, keep, nullptr, nullptr);
}

void MimeApps::RemoveExcept(const std::string& group, const std::string& id,
                            const std::vector<std::string>& keep,
                            const std::vector<std::string>& own) {
    Remove(group, id, keep, &own, nullptr);
}

void MimeApps::RemoveExcept(const std::string& group, const std::string& id,
                            const std::vector<std::string>& keep,
                            const std::vector<std::string>& own,
                            const std::vector<std::string>& joined) {
    Remove(group, id, keep, &own, &joined);
}

void MimeApps::DropOwnMarks(const std::string& group, const std::vector<std::string>& own) {
    const Index& index = Indexed();
    auto groups = index.groups.find(group);
    if (groups == index.groups.end()) return;
    bool dropped = false;
    for (const GroupSpan& g : groups->second) {
        // Our groups open with the mark: a mark further down was put there by hand.
        size_t mark = g.header + 1;
        while (mark < g.end && (lines_[mark].ours || Trim(lines_[mark].text).empty()))
            ++mark;
        if (mark == g.end || lines_[mark].text != OwnMark) continue;
        bool oursLeft = false, othersLeft = false;
        for (size_t i = mark + 1; i < g.end; ++i) {
            if (lines_[i].ours || Trim(lines_[i].text).empty()) continue;
            const std::optional<KeyLine> k = SplitKey(lines_[i].text);
            const std::string entry =
                k ? k->key + "=" + lines_[i].text.substr(k->valueStart, k->valueEnd - k->valueStart)
                  : std::string();
            if (k && std::find(own.begin(), own.end(), entry) != own.end())
                oursLeft = true;
            else
                othersLeft = true;
        }
        if (oursLeft) continue;
        lines_[mark].ours = true;
        dropped = true;
        if (!othersLeft)
            for (size_t i = g.header; i < g.end; ++i)
                lines_[i].ours = true;
    }
    if (dropped) index_.reset();
}

std::vector<std::string> MimeApps::MarkedLines(const std::string& group, const std::string& id,
                                               bool markedOnly) const {
    std::vector<std::string> out;
    const Index& index = Indexed();
    auto groups = index.groups.find(group);
    if (groups == index.groups.end()) return out;
    for (const GroupSpan& g : groups->second) {
        if (!IsOwnGroup(g, id)) continue;
        if (markedOnly) {
            size_t first = g.header + 1;
            while (first < g.end && (lines_[first].ours || Trim(lines_[first].text).empty()))
                ++first;
            if (first == g.end || lines_[first].text != OwnMark) continue;
        }
        for (size_t i = g.header + 1; i < g.end; ++i) {
            if (lines_[i].ours) continue;
            if (const std::optional<KeyLine> k = SplitKey(lines_[i].text))
                out.push_back(k->key + "=" +
                              lines_[i].text.substr(k->valueStart, k->valueEnd - k->valueStart));
        }
    }
    return out;
}

std::vector<std::string> MimeApps::TypesListing(const std::string& group,
                                                const std::string& id) const {
    std::vector<std::string> out;
    const Index& index = Indexed();
    auto groups = index.groups.find(group);
    if (groups == index.groups.end()) return out;
    for (const GroupSpan& g : groups->second)
        for (size_t i = g.header + 1; i < g.end; ++i) {
            if (lines_[i].ours) continue;
            const std::optional<KeyLine> k = SplitKey(lines_[i].text);
            if (!k) continue;
            const std::vector<std::string> items =
                SplitList(lines_[i].text.substr(k->valueStart, k->valueEnd - k->valueStart));
            if (std::find(items.begin(), items.end(), id) != items.end() &&
                std::find(out.begin(), out.end(), k->key) == out.end())
                out.push_back(k->key);
        }
    return out;
}

bool MimeApps::HasLine(const std::string& group, const std::string& type,
                       const std::string& value) const {
    const Index& index = Indexed();
    auto found = index.keys.find({group, type});
    if (found == index.keys.end()) return false;
    for (size_t i : found->second) {
        const KeyLine k = *SplitKey(lines_[i].text);
        if (lines_[i].text.compare(k.valueStart, k.valueEnd - k.valueStart, value) == 0)
            return true;
    }
    return false;
}

void MimeApps::Remove(const std::string& group, const std::string& id,
                      const std::vector<std::string>& keep,
                      const std::vector<std::string>* ownLines,
                      const std::vector<std::string>* joined) {
    // With the joined lines on record too, only the types on record are ours to edit.
    std::vector<std::string> ourTypes;
    if (ownLines && joined) {
        ourTypes = *joined;
        for (const std::string& l : *ownLines)
            ourTypes.push_back(l.substr(0, l.find('=')));
    }
    const Index& index = Indexed();
    auto groups = index.groups.find(group);
    if (groups == index.groups.end()) return;
    bool dropped = false;
    for (const GroupSpan& g : groups->second) {
        // Every line of our own group is ours, the program named ahead of id included. With
        // a record of our lines, it alone decides.
        const bool own = !ownLines && IsOwnGroup(g, id);
        bool removedAny = false;
        bool othersLeft = false;
        for (size_t i = g.header + 1; i < g.end; ++i) {
            if (lines_[i].ours) continue;
            const std::optional<KeyLine> k = SplitKey(lines_[i].text);
            if (!k) {
                if (!Trim(lines_[i].text).empty() && lines_[i].text != OwnMark) othersLeft = true;
                continue;
            }
            const std::string value =
                lines_[i].text.substr(k->valueStart, k->valueEnd - k->valueStart);
            const std::vector<std::string> items = SplitList(value);
            if (std::find(keep.begin(), keep.end(), k->key) != keep.end() ||
                std::find(items.begin(), items.end(), id) == items.end() ||
                (joined && std::find(ourTypes.begin(), ourTypes.end(), k->key) == ourTypes.end())) {
                othersLeft = true;
                continue;
            }
            const std::string rest = RemoveItem(value, id);
            removedAny = true;
            const bool recorded = ownLines && std::find(ownLines->begin(), ownLines->end(),
                                                        k->key + "=" + value) != ownLines->end();
            if (own || recorded || SplitList(rest).empty()) {
                lines_[i].ours = true;
                dropped = true;
                continue;
            }
            lines_[i].text.replace(k->valueStart, k->valueEnd - k->valueStart, rest);
            othersLeft = true;
        }
        // A group that held nothing but our entries was ours: its header goes with them.
        if (removedAny && !othersLeft) {
            for (size_t i = g.header; i < g.end; ++i)
                lines_[i].ours = true;
        }
    }
    if (dropped) index_.reset();
}

std::optional<std::string> ReadListStrictly(const std::string& path, int64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw DesktopFileError(path + " cannot be read (" + std::generic_category().message(errno) +
                               "); it was left as it is and nothing was changed.");
    }
    std::string text;
    int err = 0;
    bool tooLarge = false, notFile = false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        notFile = true;
    } else if (st.st_size > limit) {
        tooLarge = true;
    } else {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0) break;
            text.append(buf, static_cast<size_t>(n));
            if (static_cast<int64_t>(text.size()) > limit) {
                tooLarge = true;
                break;
            }
        }
    }
    ::close(fd);
    if (err != 0)
        throw DesktopFileError(path + " cannot be read (" + std::generic_category().message(err) +
                               "); it was left as it is and nothing was changed.");
    if (notFile)
        throw DesktopFileError(path +
                               " is not a file; it was left as it is and nothing was changed.");
    if (tooLarge)
        throw DesktopFileError(path + " is larger than " + std::to_string(limit >> 20) +
                               " MB; it was left as it is and nothing was changed.");
    if (!IsUtf8(text))
        throw DesktopFileError(path +
                               " is not UTF-8 text; it was left as it is and nothing was changed.");
    return text;
}

std::string LinkTarget(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path at = path;
    // As many hops as the kernel follows; a loop ends there (reading it failed already). The
    // path is not normalised: a ".." after a linked folder is the kernel's to resolve.
    for (int hops = 0; hops < 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(at, ec))) break;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) break;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at.string();
}

void CheckListTarget(const std::string& path) {
    const std::string target = LinkTarget(path);
    if (target == path) return;
    const std::string folder = std::filesystem::path(target).parent_path().string();
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw DesktopFileError(path + " is a link to " + target +
                           ", whose folder does not exist; it was left as it is and nothing was "
                           "changed. Create that folder (or check out your dotfiles), then "
                           "register again.");
}

void WriteFileAtomically(const std::string& path, const std::string& text, AtLink atLink) {
    PendingFile(path, text, atLink).Commit();
}

bool IsTemporaryOf(const std::string& file, const std::string& name) {
    const std::string base = std::filesystem::path(file).filename().string();
    if (name.size() != base.size() + 1 + 8 + 5 || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != '.' || name.compare(name.size() - 5, 5, ".part") != 0)
        return false;
    for (size_t i = base.size() + 1; i < base.size() + 9; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

void RemoveTemporaries(const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(file).parent_path();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (IsTemporaryOf(file, name)) ::unlink(e.path().c_str());
    }
}

PendingFile::PendingFile(const std::string& path, const std::string& text, AtLink atLink) {
    namespace fs = std::filesystem;
    const fs::path target = atLink == AtLink::Replace ? fs::path(path) : fs::path(LinkTarget(path));
    // A link is written through, never replaced: no folders are made for what it leads to.
    if (target != fs::path(path)) CheckListTarget(path);
    // Desktop files are read by the desktop's other programs but written by the user alone:
    // new folders get 0755 whatever the umask (create_directories would follow `umask 000`
    // into folders anyone may write).
    if (target.has_parent_path()) {
        if (const int err = MakeFolders(target.parent_path().string(), 0755); err != 0)
            throw std::system_error(err, std::generic_category(),
                                    "cannot create " + target.parent_path().string());
    }
    std::random_device rd;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    const std::string temp = target.string() + "." + suffix + ".part";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Named by the file the user knows: the temporary name is ours.
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw std::system_error(err, std::generic_category(),
                                    "cannot write " + target.string());
        }
        done += static_cast<size_t>(n);
    }
    // Keep the mode of the file we replace (a user may have made it private); a link we replace
    // lends nothing.
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    const bool synced = ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && synced)
        err = errno;
    else if (synced)
        err = 0;
    if (err != 0) {
        ::unlink(temp.c_str());
        throw std::system_error(err, std::generic_category(), "cannot write " + target.string());
    }
    temp_ = temp;
    target_ = target.string();
}

PendingFile::~PendingFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void PendingFile::Commit() {
    if (temp_.empty()) return;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int renameErr = errno;
        ::unlink(temp_.c_str());
        temp_.clear();
        throw std::system_error(renameErr, std::generic_category(), "cannot replace " + target_);
    }
    temp_.clear();
}

}  // namespace lumora::xdg
