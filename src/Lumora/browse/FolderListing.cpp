#include "browse/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "browse/FoldCase.h"
#include "browse/NaturalComparer.h"

namespace lumora {

namespace {

// Seconds from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 62135596800LL;
constexpr int64_t kTicksPerSecond = 10000000;

int64_t Ticks(const timespec& t) {
    // Clamped so that absurd stamps (a file system may store anything) cannot overflow.
    constexpr int64_t maxSeconds = INT64_MAX / kTicksPerSecond - kUnixEpochSeconds - 1;
    const int64_t s = std::clamp<int64_t>(t.tv_sec, -kUnixEpochSeconds, maxSeconds);
    return (s + kUnixEpochSeconds) * kTicksPerSecond + t.tv_nsec / 100;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string DirectoryPart(const std::string& full) {
    const size_t slash = full.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return full.substr(0, slash);
}

std::string ExtensionOfName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

// An entry with what its order compares, computed once per entry instead of once per
// comparison.
struct Sortable {
    FolderListing::Entry E;
    std::string NameKey;
    std::string ExtensionKey;  // order 3 only
};

int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

int CompareNames(const Sortable& a, const Sortable& b) {
    const int k = a.NameKey.compare(b.NameKey);
    if (k != 0) return Sign(k);
    return NaturalComparer::Ordinal(a.E.Name, b.E.Name);
}

int CompareBy(int order, const Sortable& a, const Sortable& b) {
    switch (order) {
        case 1:
            if (a.E.LastWriteUtc != b.E.LastWriteUtc)
                return a.E.LastWriteUtc < b.E.LastWriteUtc ? -1 : 1;
            break;
        case 2:
            if (a.E.Size != b.E.Size) return a.E.Size < b.E.Size ? -1 : 1;
            break;
        case 3: {
            int k = Sign(a.ExtensionKey.compare(b.ExtensionKey));
            if (k == 0) k = NaturalComparer::Ordinal(a.E.Extension, b.E.Extension);
            if (k != 0) return k;
            break;
        }
        default:
            break;
    }
    return CompareNames(a, b);
}

}  // namespace

// [SECTION] Listing a folder

std::vector<std::string> FolderListing::List(const std::string& directory, const Filter& filter,
                                             int order, bool descending, bool& missing) {
    missing = false;
    if (directory.empty()) {
        missing = true;
        return {};
    }
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) {
        const int err = errno;
        if (err == ENOMEM || err == EMFILE || err == ENFILE)
            throw std::system_error(err, std::generic_category(), directory);
        missing = true;
        return {};
    }
    const int dfd = ::dirfd(dir);
    std::vector<Sortable> entries;
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            failure = errno;
            break;
        }
        // Hidden names, and "." and "..", start with a dot.
        if (e->d_name[0] == '.') continue;
        if (e->d_type == DT_DIR) continue;
        std::string name(e->d_name);
        std::string path = Join(directory, name);
        bool keep = true;
        if (filter) {
            try {
                keep = filter(path);
            } catch (...) {
                keep = false;  // a filter failing for one file drops only that file
            }
        }
        if (!keep) continue;
        // Links followed: a link to a picture is listed, a dangling one is not. Anything that
        // is not a regular file (folder, FIFO, socket, device) is no picture to open.
        struct stat st;
        if (::fstatat(dfd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        Sortable s;
        s.E.Extension = ExtensionOfName(name);
        s.E.Size = static_cast<int64_t>(st.st_size);
        s.E.LastWriteUtc = Ticks(st.st_mtim);
        s.E.Path = std::move(path);
        s.E.Name = std::move(name);
        entries.push_back(std::move(s));
    }
    ::closedir(dir);
    if (failure) {
        if (failure == ENOMEM) throw std::system_error(failure, std::generic_category(), directory);
        missing = true;  // the folder went away or broke while it was read
        return {};
    }

    if (order < 0 || order > 3) order = 0;
    if (entries.size() >= 2) {
        for (Sortable& s : entries) {
            s.NameKey = NaturalComparer::Key(s.E.Name);
            if (order == 3) s.ExtensionKey = NaturalComparer::Key(s.E.Extension);
        }
        // Pointers are sorted, not the entries: a swap moves 8 bytes instead of four strings.
        std::vector<Sortable*> sorted;
        sorted.reserve(entries.size());
        for (Sortable& s : entries)
            sorted.push_back(&s);
        std::sort(sorted.begin(), sorted.end(), [&](const Sortable* a, const Sortable* b) {
            return descending ? CompareBy(order, *b, *a) < 0 : CompareBy(order, *a, *b) < 0;
        });
        std::vector<std::string> paths;
        paths.reserve(sorted.size());
        for (Sortable* s : sorted)
            paths.push_back(std::move(s->E.Path));
        return paths;
    }
    std::vector<std::string> paths;
    for (Sortable& s : entries)
        paths.push_back(std::move(s.E.Path));
    return paths;
}

std::optional<std::string> FolderListing::FullPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::string p;
    if (path.front() == '/') {
        p = path;
    } else {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec) return std::nullopt;
        p = Join(cwd.string(), path);
    }
    // A trailing separator stays: "folder/" names the folder itself, whose listing is then
    // shown with nothing current.
    return std::filesystem::path(p).lexically_normal().string();
}

// [SECTION] The listing and its cursor

FolderListing::FolderListing(const std::string& path, Filter filter, int order, bool descending)
    : order_(order),
      descending_(descending),
      filter_(std::move(filter)),
      files_(std::make_shared<const std::vector<std::string>>()) {
    const std::string full = FullPath(path).value_or(path);
    directory_ = DirectoryPart(full);
    current_ = full;
    Refresh();
}

std::optional<std::string> FolderListing::Current() const {
    if (index_ < 0 || index_ >= Count()) return std::nullopt;
    return (*files_)[static_cast<size_t>(index_)];
}

void FolderListing::BuildMaps() {
    exact_.clear();
    folded_.clear();
    exact_.reserve(files_->size());
    folded_.reserve(files_->size());
    int32_t i = 0;
    for (const std::string& p : *files_) {
        exact_.emplace(p, i);  // emplace keeps the first occurrence
        folded_.emplace(FoldCase(p), i);
        ++i;
    }
    mapsBuilt_ = true;
}

int32_t FolderListing::IndexOf(const std::string& path) {
    if (files_->empty() || path.empty()) return -1;
    if (!mapsBuilt_) BuildMaps();
    // The exact spelling first: "A.png" and "a.png" are two files here, and the folded map
    // alone would answer with whichever came first.
    auto find = [&](const std::string& p) -> int32_t {
        if (auto it = exact_.find(p); it != exact_.end()) return it->second;
        if (auto it = folded_.find(FoldCase(p)); it != folded_.end()) return it->second;
        return -1;
    };
    const int32_t i = find(path);
    if (i >= 0) return i;
    const std::optional<std::string> full = FullPath(path);
    if (!full || *full == path) return -1;
    return find(*full);
}

std::string FolderListing::MoveTo(int32_t index) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("index: The position is not in the listing.");
    index_ = index;
    current_ = (*files_)[static_cast<size_t>(index)];
    return current_;
}

std::optional<std::string> FolderListing::Next(bool wrap) {
    if (files_->empty()) return std::nullopt;
    int32_t target = index_ + 1;
    if (target >= Count()) {
        if (!wrap) return std::nullopt;
        target = 0;
    }
    return MoveTo(target);
}

std::optional<std::string> FolderListing::Previous(bool wrap) {
    if (files_->empty()) return std::nullopt;
    int32_t target = index_ < 0 ? Count() - 1 : index_ - 1;
    if (target < 0) {
        if (!wrap) return std::nullopt;
        target = Count() - 1;
    }
    return MoveTo(target);
}

void FolderListing::SetOrder(int order, bool descending) {
    order_ = order;
    descending_ = descending;
    Refresh();
}

void FolderListing::Refresh() {
    bool missing = false;
    auto list = List(directory_, filter_, order_, descending_, missing);
    Apply(std::move(list), missing);
}

void FolderListing::Apply(std::vector<std::string> list, bool missing) {
    const int32_t old = index_;
    files_ = std::make_shared<const std::vector<std::string>>(std::move(list));
    missing_ = missing;
    mapsBuilt_ = false;
    exact_.clear();
    folded_.clear();

    const int32_t found = IndexOf(current_);
    if (found >= 0) {
        index_ = found;
        current_ = (*files_)[static_cast<size_t>(found)];
    } else if (!files_->empty() && old >= 0) {
        // The current file went away: the cursor stays at its position, or the new last one.
        index_ = std::min(old, Count() - 1);
        current_ = (*files_)[static_cast<size_t>(index_)];
    } else {
        index_ = -1;
    }
}

}  // namespace lumora
