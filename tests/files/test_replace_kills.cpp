// A replacement killed at each of its steps, for the convert command's --replace and for the
// window's save, each followed by a normal run: on the scratch folder's own file system, and on a
// FAT image mounted with FUSE (no unnamed files, no hard links, no rename that refuses to
// overwrite; inode numbers change with every mount), unmounted and mounted again between the kill
// and the next run (where FUSE is not at hand, a preloaded shim makes a folder answer as such a
// file system does, and a "remount" changes its inode numbers). At every moment the target is the
// whole old or the whole new picture; after the next run it is the next run's picture, the old
// one is in a trash under the target's name, a picture the killed run had finished was put in
// place (so it is in the trash now) rather than removed, no temporary and no journal is left, and
// the user's file that only looks like a temporary is as it was. A card whose fusefat stops
// answering ends the test with a sentence that says so, and leaves nothing mounted.
//
// Every run happens in a child process of its own, so this process never starts the pool that a
// conversion's encoder uses and each fork starts clean.
//
// Index: [SECTION] A killed run and what it leaves, [SECTION] The kill table, [SECTION] On a FAT
// card, [SECTION] Behind the FAT-like shim.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "FatCard.h"
#include "FilesTestSupport.h"
#include "export/PngWriter.h"
#include "files/BatchConverter.h"
#include "files/PartJournal.h"
#include "files/SafeReplace.h"
#include "support/ScopedEnv.h"
#include "viewer/ViewerExport.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::Exists;
using testing::FatCard;
using testing::ReadText;
using testing::TestFolder;
using testing::WriteText;

// [SECTION] A killed run and what it leaves

// Inside the trash's move, "trash-info" (its information file stands, the file is not in yet)
// and "trash-placeholder" (where the file system can neither refuse to overwrite nor link, an
// empty placeholder stands in its files/ folder).
constexpr const char* kSteps[] = {"created", "finished",   "held",   "recycled",
                                  "trashed", "trash-info", "placed", "trash-placeholder"};

std::string Png(int32_t width, int32_t height, uint8_t seed) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i * 7 + seed);
    const auto bytes = PngWriter::Encode(width, height, px, int64_t{width} * 4);
    return std::string(bytes.begin(), bytes.end());
}

const char* g_killAt = nullptr;

void KillAt(const char* step) {
    if (g_killAt && std::strcmp(step, g_killAt) == 0) ::raise(SIGKILL);
}

enum class Way { Convert, Save };

// One run of `way` writing `folder`/pic.png (a save writes `bytes`), in a child: killed at
// `step`, or whole (nullptr).
// True when it ended as asked.
bool Run(Way way, const std::string& source, const std::string& folder, const std::string& bytes,
         const char* step) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        g_killAt = step;
        PartJournal::SetStepHook(&KillAt);
        try {
            if (way == Way::Convert) {
                BatchSettings s;
                s.OutputFolder = folder;
                s.Existing = ExistingFilePolicy::Replace;
                s.Options.Format = ExportFormat::Png;
                const BatchResult r = BatchConverter::Run({source}, s, nullptr, {}, 1, nullptr);
                ::_exit(r.Converted == 1 && r.Failed == 0 ? 0 : 3);
            }
            const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size());
            ViewerExport::WriteAndPlace(folder + "/pic.png", data, &SafeReplace::RecycleWithShell);
            ::_exit(0);
        } catch (...) {
            ::_exit(4);
        }
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    if (step) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HasTool(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// The trashed copies of pic.png, from every trash the run may have used, with their bytes.
std::vector<std::string> TrashedPictures(const std::vector<std::string>& trashes) {
    std::vector<std::string> found;
    for (const std::string& trash : trashes) {
        std::error_code ec;
        if (!fs::is_directory(trash + "/info", ec)) continue;
        for (const auto& e : fs::directory_iterator(trash + "/info")) {
            const std::string info = ReadText(e.path().string());
            const size_t at = info.find("Path=");
            if (at == std::string::npos) continue;
            const std::string path = info.substr(at + 5, info.find('\n', at) - at - 5);
            if (path.size() < 8 || path.compare(path.size() - 8, 8, "/pic.png") != 0) continue;
            found.push_back(ReadText(trash + "/files/" + e.path().stem().string()));
        }
    }
    return found;
}

std::vector<std::string> Leftovers(const std::string& folder, const std::string& users) {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".part" && e.path() != users) left.push_back(e.path());
    return left;
}

int Journals() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(PartJournal::DefaultFolder(), ec))
        n += e.path().extension() == ".journal";
    return n;
}

// Every trash entry is whole: each information file has its file, and no file in it is empty
// (a placeholder left by a kill inside the move; the pictures here are never empty).
void ExpectWholeTrash(const std::vector<std::string>& trashes) {
    for (const std::string& trash : trashes) {
        std::error_code ec;
        if (!fs::is_directory(trash + "/info", ec)) continue;
        for (const auto& e : fs::directory_iterator(trash + "/info"))
            EXPECT_TRUE(Exists(trash + "/files/" + e.path().stem().string()))
                << "an information file without its file: " << e.path();
        for (const auto& e : fs::directory_iterator(trash + "/files", ec))
            EXPECT_GT(fs::file_size(e.path()), 0u) << "an empty file in the trash: " << e.path();
    }
}

bool Is(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

// [SECTION] The kill table

// The table: every way, every step, writing in `card` (empty: a folder of the scratch disk),
// whose own trash is `cardTrash`; `remount` runs between each kill and the next run and says why
// when it fails, which ends the table (a card that is not mounted again has nothing to test).
// Rows with one kill, then rows with two kills in a row: the second run is killed while its
// clean-up puts the first run's picture in place (or, when that needs no trash, while it places its
// own). `placeholders`: the trash there makes an empty placeholder before its rename.
void KillTable(const std::string& d, const std::string& card, const std::string& cardTrash,
               const std::function<std::string()>& remount, bool placeholders = false) {
    const std::string source = d + "/pic.png";
    WriteText(source, Png(6, 5, 2));
    // The whole new picture of each way, from an undisturbed run into a folder of its own.
    fs::create_directories(d + "/reference");
    ASSERT_TRUE(Run(Way::Convert, source, d + "/reference", {}, nullptr));
    const std::string converted = ReadText(d + "/reference/pic.png");
    ASSERT_FALSE(converted.empty());
    const std::string saved = Png(7, 3, 9);
    const std::string savedNext = Png(5, 4, 5);
    const std::string old = Png(3, 3, 1);

    bool unmounted = false;
    auto row = [&](Way way, bool hadOld, const std::vector<const char*>& kills) {
        if (unmounted) return;
        const std::string fresh = way == Way::Convert ? converted : saved;
        const std::string next = way == Way::Convert ? converted : savedNext;
        std::string killed;
        for (const char* k : kills)
            killed += std::string(killed.empty() ? "" : " then ") + k;
        SCOPED_TRACE(std::string(way == Way::Convert ? "convert" : "save") + ", killed " + killed +
                     (hadOld ? " over an old file" : " on a free name") +
                     (card.empty() ? "" : " on the card"));
        const std::string out = card.empty() ? d + "/out" : card + "/out";
        fs::remove_all(out);
        fs::create_directories(out);
        const std::string trash = cardTrash.empty() ? testing::ScratchWorld::Trash() : cardTrash;
        fs::remove_all(trash);
        if (hadOld) WriteText(out + "/pic.png", old);
        const std::string users = out + "/pic.png.12345678.part";
        WriteText(users, "the user's own");
        const struct timespec aged[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
        ::utimensat(AT_FDCWD, users.c_str(), aged, 0);

        for (const char* step : kills) {
            ASSERT_TRUE(Run(way, source, out, saved, step));
            if (hadOld || Exists(out + "/pic.png")) {
                const std::string after = ReadText(out + "/pic.png");
                EXPECT_TRUE(after == (hadOld ? old : fresh) || after == fresh)
                    << "the target is no whole picture (" << after.size() << " bytes)";
            }
            if (remount) {
                const std::string failed = remount();
                unmounted = !failed.empty();
                ASSERT_FALSE(unmounted) << "not mounted again: " << failed;
            }
        }
        ASSERT_TRUE(Run(way, source, out, savedNext, nullptr));
        EXPECT_EQ(ReadText(out + "/pic.png"), next);
        const std::vector<std::string> trashes = {trash, testing::ScratchWorld::Trash()};
        const std::vector<std::string> trashed = TrashedPictures(trashes);
        if (hadOld) {
            EXPECT_NE(std::find(trashed.begin(), trashed.end(), old), trashed.end())
                << "the old picture is not in the trash";
        }
        if (!Is(kills.front(), "created")) {
            EXPECT_NE(std::find(trashed.begin(), trashed.end(), fresh), trashed.end())
                << "the finished picture of the killed run was lost";
        }
        ExpectWholeTrash(trashes);
        EXPECT_TRUE(Leftovers(out, users).empty()) << Leftovers(out, users).front();
        EXPECT_EQ(Journals(), 0);
        EXPECT_EQ(ReadText(users), "the user's own");
    };

    for (const Way way : {Way::Convert, Way::Save}) {
        for (const bool hadOld : {true, false})
            for (const char* step : kSteps) {
                // Without an old file nothing is held or trashed.
                const bool trashing = Is(step, "held") || Is(step, "recycled") ||
                                      Is(step, "trashed") || Is(step, "trash-info") ||
                                      Is(step, "trash-placeholder");
                if (!hadOld && trashing) continue;
                if (!placeholders && Is(step, "trash-placeholder")) continue;
                row(way, hadOld, {step});
            }
        for (const char* first : {"finished", "held", "recycled", "trashed", "trash-info"})
            for (const char* second : {"held", "trash-info", "trash-placeholder"}) {
                if (!placeholders && Is(second, "trash-placeholder")) continue;
                row(way, true, {first, second});
            }
    }
}

TEST(ReplaceKills, EveryStepOnThisFileSystem) {
    KillTable(TestFolder(), {}, {}, {});
}

// [SECTION] On a FAT card

// The command's output (its last newline dropped) and exit status.
std::string Output(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int ended = ::pclose(pipe);
    if (status) *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A test's folder removed when the scope ends, however it ends; never while a card is mounted
// in it, where removing would walk into the card.
struct RemovedAtEnd {
    std::string folder;
    ~RemovedAtEnd() {
        std::error_code ec;
        if (!FatCard::AnyMountAtOrBelow(folder)) fs::remove_all(folder, ec);
    }
};

bool HasFatTools() {
    return HasTool("fusefat") && HasTool("mkfs.vfat") && HasTool("fusermount");
}

// The table on a FAT card mounted again after every kill, each step of the card within
// `stepLimit` (see FatCard), `mounted` called after each mount; then the image as fsck.fat finds
// it once its daemon has ended.
void KillTableOnAFatCard(
    std::chrono::seconds stepLimit, const std::function<void()>& mounted = [] {}) {
    if (!HasFatTools()) GTEST_SKIP() << "fusefat, dosfstools or fuse missing";
    const std::string d = TestFolder();
    const RemovedAtEnd removed{d};
    FatCard card(d, stepLimit);
    if (!card.Mount()) {
        if (!card.Lost()) GTEST_SKIP() << "no FUSE here: " << card.Why();
        return;  // the card says why when it goes
    }
    mounted();
    KillTable(
        d, card.Folder(), card.Folder() + "/.Trash-" + std::to_string(::geteuid()),
        [&] {
            if (!card.Unmount() || !card.Mount()) return card.Why();
            mounted();
            return std::string();
        },
        true);
    ASSERT_TRUE(card.Unmount()) << card.Why();
    if (card.Lost() || !HasTool("fsck.fat")) return;
    int status = 0;
    const std::string report = Output("fsck.fat -n '" + card.Image() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << "fsck.fat finds the card's image damaged:\n" << report;
}

TEST(ReplaceKills, EveryStepOnAFatCardMountedAgain) {
    KillTableOnAFatCard(FatCard::kStepLimit);
}

// fusefat stopped (SIGSTOP) right after one of the card's mounts, whether the test then goes on
// with the kill table or just unmounts: what waits on the card fails once the step limit has
// passed, the test goes on and ends with a failure that names fusefat, the stopped daemon is
// ended, nothing stays mounted and the test's folder is gone. A stand-in first on PATH notes its
// process id and runs the real fusefat under it; the test stops it as soon as the mount is there.
TEST(ReplaceKills, AFatCardWhoseFusefatStopsEndsAndSaysWhy) {
    if (!HasFatTools()) GTEST_SKIP() << "fusefat, dosfstools or fuse missing";
    const std::string bin = testing::ScratchWorld::Root() + "/stopping-fusefat";
    const RemovedAtEnd removed{bin};
    fs::create_directories(bin);
    const std::string pids = bin + "/pids";
    WriteText(bin + "/fusefat", "#!/bin/sh\necho $$ >> '" + pids + "'\nexec '" +
                                    Output("command -v fusefat") + "' \"$@\"\n");
    fs::permissions(bin + "/fusefat", fs::perms::owner_all);
    const test::ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
    // Seconds rather than a minute, so the rows end soon. A step took 5 s at most at load 80;
    // one that overruns here before the stop ends the row the same way, with fusefat named.
    constexpr std::chrono::seconds kLimit{10};
    const struct {
        int stopAt;
        bool table;  // the kill table, or a mount and its unmount
    } rows[] = {{1, true}, {2, true}, {7, true}, {1, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE("fusefat stopped after mount " + std::to_string(r.stopAt) +
                     (r.table ? " of the kill table" : ", then unmounted"));
        fs::remove(pids);
        int mounts = 0;
        pid_t stopped = 0;
        const auto stop = [&] {
            if (++mounts != r.stopAt) return;
            std::string lines = ReadText(pids);
            if (lines.size() < 2) return;
            lines.pop_back();
            stopped = std::stoi(lines.substr(lines.rfind('\n') + 1));
            ::kill(stopped, SIGSTOP);
        };
        std::vector<std::string> failures;
        bool skipped = false;
        {
            ::testing::TestPartResultArray results;
            {
                const ::testing::ScopedFakeTestPartResultReporter intercept(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                    &results);
                try {
                    if (r.table) {
                        KillTableOnAFatCard(kLimit, stop);
                    } else {
                        const RemovedAtEnd removedToo{TestFolder()};
                        FatCard card(removedToo.folder, kLimit);
                        if (card.Mount()) {
                            stop();
                            card.Unmount();
                        }
                    }
                } catch (const std::exception& e) {
                    failures.push_back(std::string("exception: ") + e.what());
                }
            }
            for (int i = 0; i < results.size(); ++i) {
                const ::testing::TestPartResult& result = results.GetTestPartResult(i);
                if (result.skipped()) skipped = true;
                if (result.failed()) failures.push_back(result.message());
            }
        }
        if (skipped && failures.empty()) GTEST_SKIP() << "no FUSE here";
        std::string all;
        for (const std::string& f : failures)
            all += f + "\n";
        EXPECT_NE(all.find("fusefat stopped answering"), std::string::npos) << all;
        if (stopped) {
            EXPECT_NE(ReadText("/proc/" + std::to_string(stopped) + "/comm"), "fusefat\n")
                << "the stopped fusefat still runs";
        }
        EXPECT_FALSE(FatCard::AnyMountAtOrBelow(testing::ScratchWorld::Root()));
        EXPECT_FALSE(Exists(testing::ScratchWorld::Root() + "/t/ReplaceKills." +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name()))
            << "the test's folder is left";
    }
}

// [SECTION] Behind the FAT-like shim

// Run by the test files.replace_kills_fat_shim with tests/files/shim preloaded; skipped without.
TEST(ReplaceKills, EveryStepBehindAFatLikeShim) {
    const std::string d = TestFolder();
    const std::string card = d + "/card";
    fs::create_directories(card);
    const test::ScopedEnv root("LUMORA_FAT_SHIM_ROOT", card);
    const test::ScopedEnv mount("LUMORA_FAT_SHIM_MOUNT", "1");
    WriteText(card + "/probe", "x");
    if (::link((card + "/probe").c_str(), (card + "/probe2").c_str()) == 0)
        GTEST_SKIP() << "the shim is not preloaded";
    fs::remove(card + "/probe");
    // The home trash on the card too, so that moves into it meet the card's limits.
    const test::ScopedEnv share("XDG_DATA_HOME", card + "/share");
    int mounts = 1;
    KillTable(
        d, card, card + "/share/Trash",
        [&] {
            ::setenv("LUMORA_FAT_SHIM_MOUNT", std::to_string(++mounts).c_str(), 1);
            return std::string();
        },
        true);
}

}  // namespace
}  // namespace lumora
