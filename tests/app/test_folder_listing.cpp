// Folder listing: what is skipped (hidden, FIFO, folder, dangling link, a throwing filter), what
// is kept (links to files, names that are not UTF-8), the cursor after Refresh, orders 0 to 3
// both ways, lookups that must tell "A.png" from "a.png", snapshots that survive a re-listing,
// and a watched folder that is deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BrowseTestFolder.h"
#include "browse/FolderListing.h"
#include "browse/FolderWatcher.h"

using namespace lumora;
using lumora::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

bool AnyJpgOrPng(const std::string& path) {
    const std::string ext =
        path.substr(path.rfind('.') == std::string::npos ? path.size() : path.rfind('.'));
    return ext == ".jpg" || ext == ".png" || ext == ".JPG" || ext == ".PNG";
}

std::vector<std::string> Names(const FolderListing& l) {
    std::vector<std::string> names;
    for (const std::string& p : *l.Files())
        names.push_back(p.substr(p.rfind('/') + 1));
    return names;
}

}  // namespace

TEST(FolderListing, SkipsWhatCannotBeAPictureAndKeepsOddNames) {
    ScratchFolder dir;
    dir.Write("a.jpg", 1);
    dir.Write(".hidden.jpg", 1);
    dir.Write("notes.txt", 1);
    dir.Write("bad\xFF.jpg", 1);  // not UTF-8: listed by its bytes
    dir.Write("throws.jpg", 1);
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.jpg").c_str(), 0600));
    fs::create_directory(dir / "folder.jpg");
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
    auto filter = [](const std::string& p) {
        if (p.ends_with("throws.jpg")) throw std::runtime_error("filter fails");
        return AnyJpgOrPng(p);
    };
    FolderListing l(dir / "a.jpg", filter, 0, false);
    EXPECT_FALSE(l.Missing());
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "bad\xFF.jpg", "link.jpg"}), Names(l));
    EXPECT_EQ(0, l.Index());
    EXPECT_EQ(-1, l.IndexOf(dir / "pipe.jpg"));
}

TEST(FolderListing, RefreshPlacesTheCursor) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::string open;
        std::vector<std::string> remove, add;
        std::optional<std::pair<std::string, std::string>> rename;
        int32_t index;
        std::optional<std::string> current;
    };
    const Case cases[] = {
        {"kept, moved by a new file before it",
         {"b.jpg", "c.jpg"},
         "c.jpg",
         {},
         {"a.jpg"},
         std::nullopt,
         2,
         "c.jpg"},
        {"deleted in the middle: same position",
         {"a.jpg", "b.jpg", "c.jpg"},
         "b.jpg",
         {"b.jpg"},
         {},
         std::nullopt,
         1,
         "c.jpg"},
        {"deleted at the end: the new last",
         {"a.jpg", "b.jpg", "c.jpg"},
         "c.jpg",
         {"c.jpg"},
         {},
         std::nullopt,
         1,
         "b.jpg"},
        {"everything deleted: none",
         {"a.jpg"},
         "a.jpg",
         {"a.jpg"},
         {},
         std::nullopt,
         -1,
         std::nullopt},
        {"never listed stays none",
         {"a.jpg"},
         "notes.txt",
         {},
         {"b.jpg"},
         std::nullopt,
         -1,
         std::nullopt},
        {"renamed in case only: found with its new spelling",
         {"a.jpg", "b.jpg"},
         "b.jpg",
         {},
         {},
         std::make_pair(std::string("b.jpg"), std::string("B.jpg")),
         1,
         "B.jpg"},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        for (const auto& f : c.files)
            dir.Write(f);
        FolderListing l(dir / c.open, AnyJpgOrPng, 0, false);
        for (const auto& f : c.remove)
            fs::remove(dir / f);
        for (const auto& f : c.add)
            dir.Write(f);
        if (c.rename) fs::rename(dir / c.rename->first, dir / c.rename->second);
        l.Refresh();
        EXPECT_EQ(c.index, l.Index()) << c.what;
        const std::optional<std::string> want =
            c.current ? std::optional<std::string>(dir / *c.current) : std::nullopt;
        EXPECT_EQ(want, l.Current()) << c.what;
    }
}

TEST(FolderListing, OrdersBothWays) {
    ScratchFolder dir;
    struct File {
        const char* name;
        size_t size;
        int seconds;
    };
    const File files[] = {
        {"a2.jpg", 10, 3}, {"a10.jpg", 30, 1}, {"b.png", 30, 2}, {"a1.png", 20, 3}};
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const File& f : files) {
        dir.Write(f.name, f.size);
        fs::last_write_time(dir / f.name, base + std::chrono::seconds(f.seconds));
    }
    using Names_ = std::vector<std::string>;
    const std::pair<int, Names_> table[] = {
        {0, {"a1.png", "a2.jpg", "a10.jpg", "b.png"}},
        {1, {"a10.jpg", "b.png", "a1.png", "a2.jpg"}},  // equal times: by name
        {2, {"a2.jpg", "a1.png", "a10.jpg", "b.png"}},  // equal sizes: by name
        {3, {"a2.jpg", "a10.jpg", "a1.png", "b.png"}},
        {7, {"a1.png", "a2.jpg", "a10.jpg", "b.png"}},  // unknown codes sort by name
    };
    for (const auto& [order, ascending] : table) {
        FolderListing up(dir / "a2.jpg", AnyJpgOrPng, order, false);
        EXPECT_EQ(ascending, Names(up)) << "order " << order;
        // Descending swaps the arguments, ties included: the exact reverse.
        FolderListing down(dir / "a2.jpg", AnyJpgOrPng, order, true);
        EXPECT_EQ(Names_(ascending.rbegin(), ascending.rend()), Names(down))
            << "order " << order << " descending";
        EXPECT_EQ(down.IndexOf(dir / "a2.jpg"), down.Index());
    }
    // SetOrder lists the folder again, not only sorts it again.
    FolderListing l(dir / "a2.jpg", AnyJpgOrPng, 0, false);
    dir.Write("0.jpg", 99);
    l.SetOrder(2, true);
    EXPECT_EQ("0.jpg", Names(l).front());
    EXPECT_EQ(l.IndexOf(dir / "a2.jpg"), l.Index());
}

TEST(FolderListing, IndexOfTriesTheExactSpellingFirst) {
    ScratchFolder dir;
    dir.Write("A.png");
    dir.Write("a.png");
    FolderListing l(dir / "a.png", AnyJpgOrPng, 0, false);
    ASSERT_EQ(2, l.Count());
    const int32_t upper = l.IndexOf(dir / "A.png");
    const int32_t lower = l.IndexOf(dir / "a.png");
    EXPECT_NE(upper, lower);
    EXPECT_EQ(dir / "A.png", (*l.Files())[upper]);
    EXPECT_EQ(dir / "a.png", (*l.Files())[lower]);
    EXPECT_EQ(lower, l.Index());
    EXPECT_GE(l.IndexOf(dir / "A.PNG"), 0);  // a third spelling: without regard to case
    EXPECT_EQ(lower, l.IndexOf(dir.Path() + "/sub/./../a.png"));  // the full form
    EXPECT_EQ(-1, l.IndexOf(""));
    EXPECT_EQ(-1, l.IndexOf(dir / "b.png"));
}

TEST(FolderListing, NavigationAndMoveTo) {
    ScratchFolder dir;
    for (const char* f : {"1.jpg", "2.jpg", "3.jpg"})
        dir.Write(f);
    FolderListing none(dir / "x.txt", AnyJpgOrPng, 0, false);
    EXPECT_EQ(-1, none.Index());
    EXPECT_EQ(dir / "1.jpg", none.Next(false));  // from none: the first
    FolderListing back(dir / "x.txt", AnyJpgOrPng, 0, false);
    EXPECT_EQ(dir / "3.jpg", back.Previous(false));  // from none: the last
    EXPECT_EQ(dir / "2.jpg", back.MoveTo(1));
    EXPECT_THROW(back.MoveTo(3), std::out_of_range);
    EXPECT_THROW(back.MoveTo(-1), std::out_of_range);
    EXPECT_EQ(1, back.Index());
}

TEST(FolderListing, FilesSnapshotSurvivesARelisting) {
    ScratchFolder dir;
    dir.Write("a.jpg");
    FolderListing l(dir / "a.jpg", AnyJpgOrPng, 0, false);
    const FolderListing::Paths before = l.Files();
    dir.Write("b.jpg");
    l.Refresh();
    EXPECT_EQ(1u, before->size());
    EXPECT_EQ(2, l.Count());
}

TEST(FolderListing, FullPathIsLexical) {
    const std::pair<std::string, std::optional<std::string>> table[] = {
        {"/a/b/../c.jpg", "/a/c.jpg"}, {"/a/./b.jpg", "/a/b.jpg"},
        {"//a//b.jpg", "/a/b.jpg"},    {"/a/b/", "/a/b/"},
        {"/x.jpg", "/x.jpg"},          {"", std::nullopt},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(out, FolderListing::FullPath(in)) << in;
    EXPECT_EQ(fs::current_path().string() + "/x.jpg", FolderListing::FullPath("x.jpg"));
    FolderListing root("/x.jpg", AnyJpgOrPng, 0, false);
    EXPECT_EQ("/", root.Directory());
    // A folder's own path with a separator at the end lists that folder, nothing current.
    ScratchFolder dir;
    dir.Write("a.jpg");
    FolderListing folder(dir.Path() + "/", AnyJpgOrPng, 0, false);
    EXPECT_EQ(dir.Path(), folder.Directory());
    EXPECT_EQ(1, folder.Count());
    EXPECT_EQ(-1, folder.Index());
}

TEST(FolderListing, MissingFolderAndEmptyPath) {
    ScratchFolder dir;
    FolderListing l(dir / "no/such/a.jpg", AnyJpgOrPng, 0, false);
    EXPECT_TRUE(l.Missing());
    EXPECT_TRUE(l.Files()->empty());
    EXPECT_FALSE(l.Next(true));
    EXPECT_FALSE(l.Previous(true));
    EXPECT_FALSE(l.Current());
    // A folder that appears later is listed by Refresh.
    fs::create_directories(dir / "no/such");
    dir.Write("no/such/a.jpg");
    l.Refresh();
    EXPECT_FALSE(l.Missing());
    EXPECT_EQ(0, l.Index());
    FolderListing e("", AnyJpgOrPng, 0, false);
    EXPECT_TRUE(e.Missing());
    EXPECT_EQ("", e.Directory());
}

TEST(FolderListing, DeletedWatchedFolderChangesOnceThenListsAsMissing) {
    ScratchFolder root;
    const std::string folder = root / "gone";
    fs::create_directory(folder);
    root.Write("gone/a.jpg");
    root.Write("gone/b.jpg");
    FolderListing l(folder + "/a.jpg", AnyJpgOrPng, 0, false);
    ASSERT_EQ(2, l.Count());
    std::mutex m;
    std::condition_variable cv;
    int changes = 0;
    FolderWatcher w(folder, std::chrono::milliseconds(20));
    ASSERT_TRUE(w.Active());
    w.Changed([&] {
        std::lock_guard lock(m);
        ++changes;
        cv.notify_all();
    });
    fs::remove_all(folder);
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return changes > 0; }));
    // Well past the debounce: the deletion was one burst, and the gone watch says nothing more.
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return changes > 1; });
    EXPECT_EQ(1, changes);
    lock.unlock();
    l.Refresh();
    EXPECT_TRUE(l.Missing());
    EXPECT_EQ(0, l.Count());
    w.Dispose();
}
