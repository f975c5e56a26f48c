// The pictures of one folder as a sorted array of full paths with a current position, kept
// sensible when the folder is listed again. Its owner (the viewing session) serialises every
// call; Files is an immutable snapshot, so a thread that took it may go on reading it while the
// folder is listed again.
//
// What is listed: the folder's own entries that are regular files once links are followed, whose
// names do not start with "." (hidden), and that the filter accepts. Folders, FIFOs, sockets and
// devices are never listed (a FIFO named like a picture would block its decode forever);
// dangling links and entries that cannot be read are skipped silently. Paths keep their bytes;
// full paths are made lexically (no links resolved).
//
// Orders: 0 name (NaturalComparer), 1 last write (oldest first), 2 size (smallest first),
// 3 extension (natural order); 1 to 3 break ties by name, any other code is 0. Descending swaps
// the comparison's arguments, so the name tie-break is reversed too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumora {

class FolderListing {
public:
    // One listed file, built while the folder is enumerated and dropped after sorting.
    struct Entry {
        std::string Path;       // the folder joined with Name by one "/"
        std::string Name;       // as the file system reports it
        std::string Extension;  // from the last dot, dot included; empty without one
        int64_t Size = 0;
        int64_t LastWriteUtc = 0;  // 100-ns ticks since 0001-01-01 UTC
    };
    using Filter = std::function<bool(const std::string& path)>;
    using Paths = std::shared_ptr<const std::vector<std::string>>;

    // Lists the folder of `path` at once. A missing or unreadable folder, or an empty path, gives
    // an empty listing flagged Missing; nothing is thrown for them.
    FolderListing(const std::string& path, Filter filter, int order, bool descending);

    const std::string& Directory() const { return directory_; }
    const Paths& Files() const { return files_; }
    int32_t Count() const { return static_cast<int32_t>(files_->size()); }
    int32_t Index() const { return index_; }
    int Order() const { return order_; }
    bool Descending() const { return descending_; }
    bool Missing() const { return missing_; }

    // The path at Index, none when Index is outside Files.
    std::optional<std::string> Current() const;
    // The opened or last current file, also when it is not (or no longer) listed.
    const std::string& CurrentPath() const { return current_; }
    const Filter& PictureFilter() const { return filter_; }
    // Position of a path, -1 when absent: the exact bytes first, then without regard to case
    // (the first of several spellings wins), then both again for its full path.
    int32_t IndexOf(const std::string& path);
    // The next file (the first from -1); past the end none (Index kept) or, with wrap, the first.
    std::optional<std::string> Next(bool wrap);
    // The previous file (the last from -1); before the start none or, with wrap, the last.
    std::optional<std::string> Previous(bool wrap);
    // Makes `index` current; std::out_of_range when it is not a position in Files.
    std::string MoveTo(int32_t index);
    // Stores the order and lists the folder again.
    void SetOrder(int order, bool descending);
    // Lists the folder again: the current file keeps its place when it is still listed (taking
    // its listed spelling); otherwise the cursor stays at its old position, clamped to the new
    // last one; -1 when nothing is listed or nothing was current.
    void Refresh();
    // Refresh with a result of List made elsewhere (so a big folder can be read without
    // holding the owner's lock).
    void Apply(std::vector<std::string> files, bool missing);

    // The full form of a path: made absolute against the working folder, "." and ".." removed
    // lexically. None when it cannot be made (no working folder).
    static std::optional<std::string> FullPath(const std::string& path);
    // Lists `directory` with `filter` in the given order; `missing` tells whether it could be
    // read. Enumeration errors other than a missing or unreadable folder (no memory, out of
    // descriptors) are thrown as std::system_error.
    static std::vector<std::string> List(const std::string& directory, const Filter& filter,
                                         int order, bool descending, bool& missing);

private:
    void BuildMaps();

    std::string directory_;
    std::string current_;
    int32_t index_ = -1;
    int order_ = 0;
    bool descending_ = false;
    bool missing_ = false;
    Filter filter_;
    Paths files_;
    bool mapsBuilt_ = false;
    std::unordered_map<std::string, int32_t> exact_;
    std::unordered_map<std::string, int32_t> folded_;
};

}  // namespace lumora
