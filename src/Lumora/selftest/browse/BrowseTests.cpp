// The "browse" suite's entry and its folder groups: natural order, the listing with its odd
// names, skipped entries, cursor and orders, a missing folder, a 20,000-file folder and the
// watcher's debounce. The hidden entry is a dot-file and the system entry a FIFO: what those
// words mean for a folder here.
#include "selftest/browse/BrowseTests.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "browse/FolderListing.h"
#include "browse/FolderWatcher.h"
#include "browse/NaturalComparer.h"
#include "common/PathText.h"
#include "decode/ImageDecoder.h"
#include "selftest/SelfTest.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

void WriteZeros(const std::string& path, size_t count) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const std::string zeros(count, '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinAll(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? separator : "") + items[i];
    return out;
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

bool BrowseTests::IsImage(const std::string& path) {
    const std::string ext = AsciiLower(ExtensionOf(path));
    return ext == ".jpg" || ext == ".png";
}

void BrowseTests::Run() {
    Natural();
    Listing();
    MissingFolder();
    BigFolder();
    Watcher();
    Cache();
    CacheThreads();
    Payload();
}

void BrowseTests::Natural() {
    const std::vector<std::string> expected = {"a1.jpg", "a2.jpg", "a10.jpg", "a20.jpg",
                                               "B1.jpg", "b2.jpg", "c.jpg",   "č.jpg",
                                               "d.jpg",  "z.jpg",  "ž.jpg",   "фото.jpg"};
    std::vector<std::string> names(expected.rbegin(), expected.rend());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return NaturalComparer::Compare(a, b) < 0;
    });
    SelfTest::Check(names == expected, "natural order: " + JoinAll(names, " | "));
    SelfTest::Check(NaturalComparer::Compare("img2.png", "img10.png") < 0, "img2 < img10");
    SelfTest::Check(NaturalComparer::Compare("IMG2.png", "img2.png") != 0,
                    "case-only difference is a stable, non-zero tie-break");
    const std::string some = "a.jpg";
    SelfTest::Check(NaturalComparer::Compare(nullptr, &some) < 0, "null sorts first");
}

void BrowseTests::Listing() {
    const std::string folder = SelfTest::Join(SelfTest::Root(), "listing");
    fs::create_directories(folder);
    const char* written[] = {"img10.jpg",   "img2.jpg",  "ąžuolas.png", "фото.jpg",
                             "100% #1.png", "notes.txt", "Img1.JPG"};
    for (size_t i = 0; i < std::size(written); ++i)
        WriteZeros(SelfTest::Join(folder, written[i]), 10 * (i + 1));
    WriteZeros(SelfTest::Join(folder, ".hidden.jpg"), 0);
    const std::string fifo = SelfTest::Join(folder, "system.jpg");
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + fifo);
    fs::create_directory(SelfTest::Join(folder, "folder.jpg"));

    const std::string img2 = SelfTest::Join(folder, "img2.jpg");
    FolderListing L(img2, IsImage, 0, false);
    SelfTest::Check(!L.Missing(), "listing available");
    std::vector<std::string> names;
    for (const std::string& p : *L.Files())
        names.push_back(NameOf(p));
    SelfTest::Equal(
        6, static_cast<int32_t>(names.size()),
        "listing count (hidden, system, folder and non-image skipped): " + JoinAll(names, ", "));
    SelfTest::Check(!Contains(names, ".hidden.jpg") && !Contains(names, "system.jpg") &&
                        !Contains(names, "folder.jpg") && !Contains(names, "notes.txt"),
                    "skipped entries absent");
    SelfTest::Check(Contains(names, "100% #1.png") && Contains(names, "ąžuolas.png") &&
                        Contains(names, "фото.jpg"),
                    "odd file names listed");
    auto at = [&](size_t i) { return i < names.size() ? names[i] : std::string(); };
    SelfTest::Equal("100% #1.png", at(0), "digits sort first");
    SelfTest::Equal("ąžuolas.png", at(1), "a with ogonek sorts with a");
    SelfTest::Equal("Img1.JPG", at(2), "Img1 before img2");
    SelfTest::Equal("img2.jpg", at(3), "img2 before img10");

    SelfTest::Equal(3, L.Index(), "current index");
    SelfTest::Equal(img2, L.Current().value_or(""), "current path");
    SelfTest::Equal(3, L.IndexOf(SelfTest::Join(folder, "IMG2.JPG")), "IndexOf ignores case");
    SelfTest::Equal(-1, L.IndexOf(SelfTest::Join(folder, "nothing.jpg")), "IndexOf absent");
    SelfTest::Equal(-1, L.IndexOf(SelfTest::Join(folder, ".hidden.jpg")), "IndexOf hidden");

    SelfTest::Equal(SelfTest::Join(folder, "img10.jpg"), L.Next(false).value_or(""), "next");
    while (L.Index() < L.Count() - 1)
        L.Next(false);
    const bool stopped = !L.Next(false).has_value();
    SelfTest::Check(stopped && L.Index() == L.Count() - 1, "next without wrap stops at the end");
    SelfTest::Equal(L.Files()->front(), L.Next(true).value_or(""), "next wraps to first");
    const bool atStart = !L.Previous(false).has_value();
    SelfTest::Check(atStart && L.Index() == 0, "previous without wrap stops at the start");
    SelfTest::Equal(L.Files()->back(), L.Previous(true).value_or(""), "previous wraps to last");

    const std::string c = L.Current().value_or("");
    WriteZeros(SelfTest::Join(folder, "zzz.png"), 0);
    L.Refresh();
    SelfTest::Equal(7, L.Count(), "refresh sees the new file");
    SelfTest::Equal(c, L.Current().value_or(""), "refresh keeps current");
    const int32_t i = L.Index();
    fs::remove(c);
    L.Refresh();
    SelfTest::Equal(6, L.Count(), "refresh sees the deletion");
    SelfTest::Equal(std::min(i, 5), L.Index(), "cursor stays at the same position after deletion");

    FolderListing S(img2, IsImage, 2, true);
    std::vector<uintmax_t> sizes;
    for (const std::string& p : *S.Files())
        sizes.push_back(fs::file_size(p));
    SelfTest::Check(std::is_sorted(sizes.rbegin(), sizes.rend()), "size descending");
    FolderListing T(img2, IsImage, 3, false);
    SelfTest::Check(T.Count() > 0 && AsciiLower(ExtensionOf(T.Files()->front())) == ".jpg",
                    "type sort puts .jpg before .png");
    FolderListing M(img2, IsImage, 1, false);
    SelfTest::Equal(M.Count(), S.Count(), "modified sort lists the same files");
}

void BrowseTests::MissingFolder() {
    FolderListing L(SelfTest::Join(SelfTest::Join(SelfTest::Root(), "no-such-folder"), "a.jpg"),
                    IsImage, 0, false);
    SelfTest::Check(L.Missing() && L.Files()->empty(), "missing folder: empty and flagged");
    SelfTest::Check(!L.Current() && !L.Next(true) && !L.Previous(true),
                    "missing folder: no navigation");
    L.Refresh();
    SelfTest::Check(L.Missing(), "missing folder: refresh does not throw");
    FolderListing E("", IsImage, 0, false);
    SelfTest::Check(E.Missing(), "empty path does not throw");
}

void BrowseTests::BigFolder() {
    const std::string folder = SelfTest::Join(SelfTest::Root(), "big");
    fs::create_directories(folder);
    for (int n = 0; n < 20000; ++n)
        WriteZeros(SelfTest::Join(folder, "photo (" + std::to_string(n) + ").jpg"), 0);

    const auto start = std::chrono::steady_clock::now();
    FolderListing L(SelfTest::Join(folder, "photo (0).jpg"), IsImage, 0, false);
    const int64_t t = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    SelfTest::Line("[browse] 20,000-file listing: " + std::to_string(t) + " ms");
    SelfTest::Equal(20000, L.Count(), "20,000 files listed");
    SelfTest::Gate(t < 1500,
                   "20,000 files list in under 1.5 s (took " + std::to_string(t) + " ms)");
    SelfTest::Equal(SelfTest::Join(folder, "photo (1).jpg"), L.Next(false).value_or(""),
                    "natural order in a big folder");
    SelfTest::Equal(SelfTest::Join(folder, "photo (10).jpg"),
                    L.Count() > 10 ? (*L.Files())[10] : std::string(), "photo (10) is 11th");
    SelfTest::Equal(19999, L.IndexOf(SelfTest::Join(folder, "PHOTO (19999).JPG")),
                    "IndexOf in a big folder");
}

void BrowseTests::Watcher() {
    using namespace std::chrono_literals;
    const std::string folder = SelfTest::Join(SelfTest::Root(), "watch");
    fs::create_directories(folder);
    // Declared before the watcher, so it outlives any handler the destructor waits for.
    std::atomic<int32_t> counter{0};
    FolderWatcher W(folder);  // disposed by its destructor, also on an exception
    SelfTest::Check(W.Active(), "watcher active");
    W.Changed([&counter] { counter.fetch_add(1); });

    for (int n = 0; n < 50; ++n)
        WriteZeros(SelfTest::Join(folder, "w" + std::to_string(n) + ".jpg"), 4);
    std::this_thread::sleep_for(900ms);
    SelfTest::Equal(1, counter.load(), "one Changed for a burst of 50 creations");
    WriteZeros(SelfTest::Join(folder, "later.jpg"), 4);
    std::this_thread::sleep_for(600ms);
    SelfTest::Equal(2, counter.load(), "a later change raises again");
    W.Dispose();
    const int32_t n = counter.load();
    WriteZeros(SelfTest::Join(folder, "afterdispose.jpg"), 4);
    std::this_thread::sleep_for(400ms);
    SelfTest::Equal(n, counter.load(), "no events after Dispose");

    FolderWatcher X(SelfTest::Join(SelfTest::Root(), "not-there"));
    SelfTest::Check(!X.Active(), "watcher on a missing folder is inactive, not an exception");
}

}  // namespace lumora
