// A replacement killed at each of its steps, for the convert command's --replace and for the
// window's save, each followed by a normal run: on the scratch folder's own file system, and on a
// FAT image mounted with FUSE (no unnamed files, no hard links, no rename that refuses to
// overwrite; inode numbers change with every mount), unmounted and mounted again between the kill
// and the next run (where FUSE is not at hand, a preloaded shim makes a folder answer as such a
// file system does, and a "remount" changes its inode numbers). At every moment the target is the
// whole old or the whole new picture; after the next run it is the next run's picture, the old
// one is in a trash under the target's name, a picture the killed run had finished was put in
// place (so it is in the trash now) rather than removed, no temporary and no journal is left, and
// the user's file that only looks like a temporary is as it was.
//
// Every run happens in a child process of its own, so this process never starts the pool that a
// conversion's encoder uses and each fork starts clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
using testing::ReadText;
using testing::TestFolder;
using testing::WriteText;

constexpr const char* kSteps[] = {"created", "finished", "held", "trashed", "placed"};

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

// A FAT image mounted with fusefat; unmounted (and its folders removed) when it goes.
class FatCard {
public:
    explicit FatCard(const std::string& folder)
        : image_(folder + "/card.img"), mount_(folder + "/card") {
        fs::create_directories(mount_);
        made_ = std::system(("mkfs.vfat -C '" + image_ + "' 16384 >/dev/null 2>&1").c_str()) == 0;
    }
    ~FatCard() { Unmount(); }
    const std::string& Folder() const { return mount_; }
    bool Mount() {
        if (!made_ || mounted_) return mounted_;
        mounted_ =
            std::system(
                ("fusefat -o rw+ '" + image_ + "' '" + mount_ + "' >/dev/null 2>&1").c_str()) == 0;
        // The mount must be the card's, not the folder below it.
        struct stat card {
        }, parent{};
        if (mounted_ && (::stat(mount_.c_str(), &card) != 0 ||
                         ::stat(fs::path(mount_).parent_path().c_str(), &parent) != 0 ||
                         card.st_dev == parent.st_dev)) {
            Unmount();
            return false;
        }
        return mounted_;
    }
    void Unmount() {
        if (!mounted_) return;
        mounted_ = std::system(("fusermount -u '" + mount_ + "' >/dev/null 2>&1").c_str()) != 0;
    }

private:
    std::string image_, mount_;
    bool made_ = false;
    bool mounted_ = false;
};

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

// The table: every way, every step, writing in `card` (empty: a folder of the scratch disk),
// whose own trash is `cardTrash`; `remount` runs between each kill and the next run.
void KillTable(const std::string& d, const std::string& card, const std::string& cardTrash,
               const std::function<bool()>& remount) {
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

    for (const Way way : {Way::Convert, Way::Save})
        for (const bool hadOld : {true, false})
            for (const char* step : kSteps) {
                // Without an old file nothing is held or trashed.
                if (!hadOld &&
                    (std::strcmp(step, "held") == 0 || std::strcmp(step, "trashed") == 0))
                    continue;
                const std::string fresh = way == Way::Convert ? converted : saved;
                const std::string next = way == Way::Convert ? converted : savedNext;
                SCOPED_TRACE(std::string(way == Way::Convert ? "convert" : "save") + ", killed " +
                             step + (hadOld ? " over an old file" : " on a free name") +
                             (card.empty() ? "" : " on the card"));
                const std::string out = card.empty() ? d + "/out" : card + "/out";
                fs::remove_all(out);
                fs::create_directories(out);
                const std::string trash =
                    cardTrash.empty() ? testing::ScratchWorld::Trash() : cardTrash;
                fs::remove_all(trash);
                if (hadOld) WriteText(out + "/pic.png", old);
                const std::string users = out + "/pic.png.12345678.part";
                WriteText(users, "the user's own");
                const struct timespec aged[2] = {{::time(nullptr) - 600, 0},
                                                 {::time(nullptr) - 600, 0}};
                ::utimensat(AT_FDCWD, users.c_str(), aged, 0);

                ASSERT_TRUE(Run(way, source, out, saved, step));
                if (hadOld || Exists(out + "/pic.png")) {
                    const std::string after = ReadText(out + "/pic.png");
                    EXPECT_TRUE(after == (hadOld ? old : fresh) || after == fresh)
                        << "the target is no whole picture (" << after.size() << " bytes)";
                }
                if (remount) ASSERT_TRUE(remount());
                ASSERT_TRUE(Run(way, source, out, savedNext, nullptr));
                EXPECT_EQ(ReadText(out + "/pic.png"), next);
                const std::vector<std::string> trashed =
                    TrashedPictures({trash, testing::ScratchWorld::Trash()});
                if (hadOld) {
                    EXPECT_NE(std::find(trashed.begin(), trashed.end(), old), trashed.end())
                        << "the old picture is not in the trash";
                }
                if (std::strcmp(step, "created") != 0) {
                    EXPECT_NE(std::find(trashed.begin(), trashed.end(), fresh), trashed.end())
                        << "the finished picture of the killed run was lost";
                }
                EXPECT_TRUE(Leftovers(out, users).empty()) << Leftovers(out, users).front();
                EXPECT_EQ(Journals(), 0);
                EXPECT_EQ(ReadText(users), "the user's own");
            }
}

TEST(ReplaceKills, EveryStepOnThisFileSystem) {
    KillTable(TestFolder(), {}, {}, {});
}

TEST(ReplaceKills, EveryStepOnAFatCardMountedAgain) {
    if (!HasTool("fusefat") || !HasTool("mkfs.vfat") || !HasTool("fusermount"))
        GTEST_SKIP() << "fusefat, dosfstools or fuse missing";
    const std::string d = TestFolder();
    std::optional<FatCard> card(std::in_place, d);
    if (!card->Mount()) GTEST_SKIP() << "no FUSE here: the card cannot be mounted";
    KillTable(d, card->Folder(), card->Folder() + "/.Trash-" + std::to_string(::geteuid()), [&] {
        card->Unmount();
        return card->Mount();
    });
    card.reset();
    fs::remove_all(d);
}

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
    int mounts = 1;
    KillTable(d, card, {}, [&] {
        return ::setenv("LUMORA_FAT_SHIM_MOUNT", std::to_string(++mounts).c_str(), 1) == 0;
    });
}

}  // namespace
}  // namespace lumora
