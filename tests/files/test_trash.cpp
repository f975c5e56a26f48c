// The trash: where a file goes and what its entry says, the guard that may refuse it, a network
// share that has no trash, and restoring (newest entry, time slack, taken and missing names, a
// file trashed by GLib's own code).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FilesTestSupport.h"
#include "files/RecycleGuard.h"
#include "files/ShellOps.h"
#include "trash/Trash.h"

namespace lumora {
namespace {

using testing::Exists;
using testing::ReadText;
using testing::ScratchWorld;
using testing::TestFolder;
using testing::WriteText;

[[maybe_unused]] ::testing::Environment* const g_world =
    ::testing::AddGlobalTestEnvironment(new testing::ScratchWorld);

// [SECTION] A sink that records what the mover asks and answers as told.

struct RecordingSink {
    trash::IFileOperationProgressSink Base;
    com::HRESULT Answer = com::S_OK;
    std::vector<uint32_t> PreFlags;
    std::vector<com::HRESULT> PostResults;
    int Started = 0;
    int Finished = 0;
};

RecordingSink* Self(trash::IFileOperationProgressSink* s) {
    return reinterpret_cast<RecordingSink*>(s);
}

const trash::IFileOperationProgressSinkVtbl kRecordingTable = [] {
    trash::IFileOperationProgressSinkVtbl t{};
    t.StartOperations = [](trash::IFileOperationProgressSink* s) {
        ++Self(s)->Started;
        return com::S_OK;
    };
    t.FinishOperations = [](trash::IFileOperationProgressSink* s, com::HRESULT) {
        ++Self(s)->Finished;
        return com::S_OK;
    };
    t.PreDeleteItem = [](trash::IFileOperationProgressSink* s, uint32_t flags,
                         const trash::ShellItem*) {
        Self(s)->PreFlags.push_back(flags);
        return Self(s)->Answer;
    };
    t.PostDeleteItem = [](trash::IFileOperationProgressSink* s, uint32_t, const trash::ShellItem*,
                          com::HRESULT hr, const trash::ShellItem*) {
        Self(s)->PostResults.push_back(hr);
        return com::S_OK;
    };
    return t;
}();

RecordingSink NewRecordingSink(com::HRESULT answer) {
    RecordingSink s;
    s.Base.lpVtbl = &kRecordingTable;
    s.Answer = answer;
    return s;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string LocalStamp(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// Puts an entry into the scratch home trash by hand, as another program would have.
void PlantEntry(const std::string& name, const std::string& original, std::time_t deleted,
                const std::string& content) {
    const std::string trash = ScratchWorld::Trash();
    std::filesystem::create_directories(trash + "/files");
    std::filesystem::create_directories(trash + "/info");
    WriteText(trash + "/files/" + name, content);
    WriteText(trash + "/info/" + name + ".trashinfo",
              "[Trash Info]\nPath=" + trash::EscapePath(original) +
                  "\nDeletionDate=" + LocalStamp(deleted) + "\n");
}

void EmptyTrash() {
    std::filesystem::remove_all(ScratchWorld::Trash());
}

// [SECTION] Trashing

TEST(Trash, EntryLayoutInHomeTrash) {
    EmptyTrash();
    const std::string dir = TestFolder();
    const std::string file = dir + "/caf\xC3\xA9 50%.png";
    WriteText(file, "old picture");
    const std::time_t before = std::time(nullptr);
    const trash::TrashOutcome out = trash::MoveToTrash(file, nullptr);
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(out.Status, trash::TrashStatus::Moved) << out.Error;
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(out.FilePath, ScratchWorld::Trash() + "/files/caf\xC3\xA9 50%.png");
    EXPECT_EQ(out.InfoPath, ScratchWorld::Trash() + "/info/caf\xC3\xA9 50%.png.trashinfo");
    EXPECT_EQ(ReadText(out.FilePath), "old picture");

    const std::string info = ReadText(out.InfoPath);
    const std::string head = "[Trash Info]\nPath=" + trash::EscapePath(file) + "\nDeletionDate=";
    ASSERT_EQ(info.substr(0, head.size()), head);
    EXPECT_NE(info.find("caf%C3%A9%2050%25.png"), std::string::npos) << info;
    ASSERT_EQ(info.size(), head.size() + 19 + 1);
    EXPECT_EQ(info.back(), '\n');
    const std::optional<trash::TrashInfo> parsed = trash::TrashInfo::Parse(info);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Path, file);
    const std::optional<int64_t> when = trash::LocalToUnixSeconds(parsed->Deleted);
    ASSERT_TRUE(when);
    EXPECT_GE(*when, before - 1);
    EXPECT_LE(*when, after + 1);

    struct stat st;
    ASSERT_EQ(::stat(out.InfoPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(ScratchWorld::Trash().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Trash, ClashingNamesAreNumbered) {
    EmptyTrash();
    const std::string dir = TestFolder();
    // An orphan in files/ (a crashed trasher left it without an entry) is never replaced.
    std::filesystem::create_directories(ScratchWorld::Trash() + "/files");
    WriteText(ScratchWorld::Trash() + "/files/a.2.png", "orphan");
    for (const char* content : {"first", "second", "third"}) {
        WriteText(dir + "/a.png", content);
        ASSERT_EQ(trash::MoveToTrash(dir + "/a.png", nullptr).Status, trash::TrashStatus::Moved);
    }
    EXPECT_EQ(Names(ScratchWorld::Trash() + "/files"),
              (std::vector<std::string>{"a.2.png", "a.3.png", "a.4.png", "a.png"}));
    EXPECT_EQ(
        Names(ScratchWorld::Trash() + "/info"),
        (std::vector<std::string>{"a.3.png.trashinfo", "a.4.png.trashinfo", "a.png.trashinfo"}));
    EXPECT_EQ(ReadText(ScratchWorld::Trash() + "/files/a.2.png"), "orphan");
    EXPECT_EQ(ReadText(ScratchWorld::Trash() + "/files/a.3.png"), "second");
}

TEST(Trash, LongNameStillFitsItsEntry) {
    EmptyTrash();
    const std::string dir = TestFolder();
    std::string name;
    for (int i = 0; i < 120; ++i)
        name += "\xD0\x96";  // 240 bytes of Cyrillic
    name += ".jpeg";
    WriteText(dir + "/" + name, "x");
    const trash::TrashOutcome out = trash::MoveToTrash(dir + "/" + name, nullptr);
    ASSERT_EQ(out.Status, trash::TrashStatus::Moved) << out.Error;
    const std::string infoName = std::filesystem::path(out.InfoPath).filename().string();
    EXPECT_LE(infoName.size(), 255u);
    EXPECT_TRUE(infoName.ends_with(".jpeg.trashinfo"));
    // Restoring gives the full name back: it lives in the entry, not in the trashed name.
    EXPECT_EQ(trash::RestoreFromTrash(dir + "/" + name, 0).Status, trash::RestoreStatus::Restored);
    EXPECT_TRUE(Exists(dir + "/" + name));
}

TEST(Trash, SinkIsAskedWithTheRecycleFlag) {
    EmptyTrash();
    const std::string dir = TestFolder();
    WriteText(dir + "/keep.png", "x");
    RecordingSink refusing = NewRecordingSink(trash::E_ABORT);
    EXPECT_EQ(trash::MoveToTrash(dir + "/keep.png", &refusing.Base).Status,
              trash::TrashStatus::Aborted);
    EXPECT_EQ(refusing.PreFlags, std::vector<uint32_t>{trash::TSF_DELETE_RECYCLE_IF_POSSIBLE});
    EXPECT_TRUE(Exists(dir + "/keep.png"));
    EXPECT_TRUE(Names(ScratchWorld::Trash() + "/info").empty());

    RecordingSink agreeing = NewRecordingSink(com::S_OK);
    EXPECT_EQ(trash::MoveToTrash(dir + "/keep.png", &agreeing.Base).Status,
              trash::TrashStatus::Moved);
    EXPECT_EQ(agreeing.Started, 1);
    EXPECT_EQ(agreeing.Finished, 1);
    EXPECT_EQ(agreeing.PostResults, std::vector<com::HRESULT>{com::S_OK});
    EXPECT_FALSE(Exists(dir + "/keep.png"));
}

TEST(Trash, MissingFileFails) {
    const std::string dir = TestFolder();
    const trash::TrashOutcome out = trash::MoveToTrash(dir + "/none.png", nullptr);
    EXPECT_EQ(out.Status, trash::TrashStatus::Failed);
    EXPECT_EQ(out.Error, ENOENT);
    EXPECT_FALSE(ShellOps::Recycle(0, dir + "/none.png"));
}

// A folder presented as a network share: no trash, so the guard is asked without the recycle
// flag, refuses, and the file stays where it was.
class NetworkShare : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TestFolder();
        const std::string share = dir_;
        trash::SetFileSystemTypeProbe([share](const std::string& folder) {
            return std::optional<int64_t>(folder.starts_with(share) ? 0x6969 : 0xEF53);
        });
    }
    void TearDown() override { trash::SetFileSystemTypeProbe({}); }
    std::string dir_;
};

TEST_F(NetworkShare, RefusesAndKeepsTheFile) {
    EmptyTrash();
    WriteText(dir_ + "/remote.png", "precious");
    RecordingSink sink = NewRecordingSink(com::S_OK);
    const trash::TrashOutcome out = trash::MoveToTrash(dir_ + "/remote.png", &sink.Base);
    EXPECT_EQ(out.Status, trash::TrashStatus::NoTrash);
    EXPECT_EQ(sink.PreFlags, std::vector<uint32_t>{trash::TSF_NORMAL});

    EXPECT_FALSE(ShellOps::RecycleOnly(dir_ + "/remote.png"));
    EXPECT_FALSE(ShellOps::Recycle(0, dir_ + "/remote.png"));
    EXPECT_EQ(ReadText(dir_ + "/remote.png"), "precious");
    EXPECT_TRUE(Names(ScratchWorld::Trash() + "/files").empty());
    EXPECT_EQ(ShellOps::Restore(dir_ + "/remote.png", UtcTime::Now()),
              "The Trash could not be found. Open it to restore the file.");
}

// [SECTION] The guard

TEST(RecycleGuard, DecidesByTheRecycleFlag) {
    struct Case {
        uint32_t flags;
        bool refuseAll;
        com::HRESULT expected;
    };
    const Case cases[] = {
        {0x80, false, com::S_OK},  {0x0, false, trash::E_ABORT}, {0x202, false, trash::E_ABORT},
        {0x282, false, com::S_OK}, {0x80, true, trash::E_ABORT}, {0x0, true, trash::E_ABORT},
    };
    for (const Case& c : cases) {
        trash::IFileOperationProgressSink* block = RecycleGuard::NewTestBlock(c.refuseAll);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(RecycleGuard::PreDelete(block, c.flags), c.expected)
            << "flags " << c.flags << " refuse " << c.refuseAll;
        // Through the table, as the mover calls it.
        EXPECT_EQ(block->lpVtbl->PreDeleteItem(block, c.flags, nullptr), c.expected);
        RecycleGuard::FreeTestBlock(block);
    }
    EXPECT_EQ(RecycleGuard::PreDelete(nullptr, 0x80), trash::E_ABORT);
}

TEST(RecycleGuard, TableAnswersLikeAComObject) {
    trash::IFileOperationProgressSink* block = RecycleGuard::NewTestBlock(false);
    const trash::IFileOperationProgressSinkVtbl* t = block->lpVtbl;
    EXPECT_EQ(t, RecycleGuard::Table());
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(t->QueryInterface(block, &com::IID_IUnknown, &out), com::S_OK);
    EXPECT_EQ(out, block);
    EXPECT_EQ(t->QueryInterface(block, &trash::IID_IFileOperationProgressSink, &out), com::S_OK);
    EXPECT_EQ(t->QueryInterface(block, &com::IID_IStream, &out), com::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(t->QueryInterface(block, nullptr, &out), com::E_NOINTERFACE);
    EXPECT_EQ(t->QueryInterface(block, &com::IID_IUnknown, nullptr), com::E_POINTER);
    EXPECT_EQ(t->AddRef(block), 1u);
    EXPECT_EQ(t->Release(block), 1u);
    EXPECT_EQ(t->StartOperations(block), com::S_OK);
    EXPECT_EQ(t->PostDeleteItem(block, 0, nullptr, com::E_FAIL, nullptr), com::S_OK);
    EXPECT_EQ(t->ResumeTimer(block), com::S_OK);
    RecycleGuard::FreeTestBlock(block);
}

TEST(RecycleGuard, AbandonedCallRefusesAndFreeIsOnce) {
    RecycleGuard::Call call;
    EXPECT_EQ(RecycleGuard::PreDelete(call.Block(), 0x80), com::S_OK);
    call.Abandon();
    EXPECT_EQ(RecycleGuard::PreDelete(call.Block(), 0x80), trash::E_ABORT);
    RecycleGuard::Call fresh;
    EXPECT_EQ(RecycleGuard::PreDelete(fresh.Block(), 0x80), com::S_OK);
    call.Free();
    EXPECT_EQ(call.Block(), nullptr);
    call.Free();
    call.Abandon();  // after Free: nothing to mark
}

TEST(RecycleGuard, AbandonedCallKeepsTheFile) {
    EmptyTrash();
    const std::string dir = TestFolder();
    WriteText(dir + "/p.png", "x");
    RecycleGuard::Call call;
    call.Abandon();
    EXPECT_EQ(trash::MoveToTrash(dir + "/p.png", call.Block()).Status, trash::TrashStatus::Aborted);
    EXPECT_TRUE(Exists(dir + "/p.png"));
}

TEST(ShellOps, RecycleOnlyAndRecycleSendToTheTrash) {
    EmptyTrash();
    const std::string dir = TestFolder();
    WriteText(dir + "/one.png", "1");
    WriteText(dir + "/two.png", "2");
    EXPECT_TRUE(ShellOps::RecycleOnly(dir + "/one.png"));
    EXPECT_TRUE(ShellOps::Recycle(0, dir + "/two.png"));
    EXPECT_FALSE(Exists(dir + "/one.png"));
    EXPECT_EQ(Names(ScratchWorld::Trash() + "/files"),
              (std::vector<std::string>{"one.png", "two.png"}));
    EXPECT_FALSE(ShellOps::RecycleOnly(""));
}

// [SECTION] Restoring

TEST(Restore, NewestEntryWins) {
    EmptyTrash();
    const std::string dir = TestFolder();
    const std::string file = dir + "/a.png";
    const std::time_t now = std::time(nullptr);
    PlantEntry("a.png", file, now - 2, "older");
    PlantEntry("a.9.png", file, now, "newest");
    PlantEntry("a.5.png", file, now - 1, "middle");
    EXPECT_EQ(ShellOps::Restore(file, UtcTime::FromUnix(now - 5)), std::nullopt);
    EXPECT_EQ(ReadText(file), "newest");
    EXPECT_FALSE(Exists(ScratchWorld::Trash() + "/info/a.9.png.trashinfo"));
    EXPECT_FALSE(Exists(ScratchWorld::Trash() + "/files/a.9.png"));
    EXPECT_TRUE(Exists(ScratchWorld::Trash() + "/info/a.png.trashinfo"));
}

TEST(Restore, EntriesOlderThanTheSlackAreNotOurs) {
    struct Case {
        int secondsBefore;
        bool restored;
    };
    for (const Case c : {Case{8, true}, Case{12, false}, Case{3600, false}}) {
        EmptyTrash();
        const std::string dir = TestFolder();
        const std::time_t now = std::time(nullptr);
        PlantEntry("s.png", dir + "/s.png", now - c.secondsBefore, "x");
        const std::optional<std::string> message =
            ShellOps::Restore(dir + "/s.png", UtcTime::FromUnix(now));
        if (c.restored)
            EXPECT_EQ(message, std::nullopt) << c.secondsBefore;
        else
            EXPECT_EQ(message, "That file is no longer in the Trash.") << c.secondsBefore;
        EXPECT_EQ(Exists(dir + "/s.png"), c.restored);
    }
}

TEST(Restore, TakenNameLeavesBothFiles) {
    EmptyTrash();
    const std::string dir = TestFolder();
    WriteText(dir + "/t.png", "trashed");
    ASSERT_TRUE(ShellOps::Recycle(0, dir + "/t.png"));
    WriteText(dir + "/t.png", "newcomer");
    EXPECT_EQ(ShellOps::Restore(dir + "/t.png", UtcTime::FromUnix(std::time(nullptr) - 1)),
              "A file with that name is already there.");
    EXPECT_EQ(ReadText(dir + "/t.png"), "newcomer");
    EXPECT_EQ(ReadText(ScratchWorld::Trash() + "/files/t.png"), "trashed");
    EXPECT_TRUE(Exists(ScratchWorld::Trash() + "/info/t.png.trashinfo"));
}

TEST(Restore, MissingEntriesAndFiles) {
    EmptyTrash();
    const std::string dir = TestFolder();
    const std::time_t now = std::time(nullptr);
    // An entry whose file someone emptied from the trash.
    PlantEntry("gone.png", dir + "/gone.png", now, "x");
    std::filesystem::remove(ScratchWorld::Trash() + "/files/gone.png");
    // Paths match exactly: a.png's entry is not A.png's.
    PlantEntry("a.png", dir + "/a.png", now, "x");
    for (const std::string name : {"gone.png", "A.png", "never.png"})
        EXPECT_EQ(ShellOps::Restore(dir + "/" + name, UtcTime::FromUnix(now)),
                  "That file is no longer in the Trash.")
            << name;
    EXPECT_FALSE(Exists(dir + "/A.png"));
}

TEST(Restore, BadEntriesAreSkipped) {
    EmptyTrash();
    const std::string dir = TestFolder();
    const std::time_t now = std::time(nullptr);
    PlantEntry("good.png", dir + "/b.png", now - 1, "good");
    const std::string info = ScratchWorld::Trash() + "/info/";
    const std::string files = ScratchWorld::Trash() + "/files/";
    // Newer, but unreadable as entries: each would win if it were taken.
    const std::string stamp = LocalStamp(now);
    const std::string path = "Path=" + trash::EscapePath(dir + "/b.png") + "\n";
    WriteText(info + "nodate.trashinfo", "[Trash Info]\n" + path);
    WriteText(info + "badescape.trashinfo",
              "[Trash Info]\nPath=" + dir + "/b%2.png\nDeletionDate=" + stamp + "\n");
    WriteText(info + "baddate.trashinfo",
              "[Trash Info]\n" + path + "DeletionDate=2026-02-30T10:00:00\n");
    for (const char* n : {"nodate", "badescape", "baddate", "linked"})
        WriteText(files + n, "bad");
    // An entry that is a link to a good-looking file elsewhere is not followed.
    WriteText(dir + "/elsewhere.trashinfo",
              "[Trash Info]\n" + path + "DeletionDate=" + stamp + "\n");
    ASSERT_EQ(
        ::symlink((dir + "/elsewhere.trashinfo").c_str(), (info + "linked.trashinfo").c_str()), 0);
    EXPECT_EQ(ShellOps::Restore(dir + "/b.png", UtcTime::FromUnix(now - 5)), std::nullopt);
    EXPECT_EQ(ReadText(dir + "/b.png"), "good");
}

TEST(Restore, MakesMissingParentFolders) {
    EmptyTrash();
    const std::string dir = TestFolder();
    std::filesystem::create_directories(dir + "/sub/deeper");
    WriteText(dir + "/sub/deeper/p.png", "x");
    ASSERT_TRUE(ShellOps::RecycleOnly(dir + "/sub/deeper/p.png"));
    std::filesystem::remove_all(dir + "/sub");
    EXPECT_EQ(
        ShellOps::Restore(dir + "/sub/deeper/p.png", UtcTime::FromUnix(std::time(nullptr) - 1)),
        std::nullopt);
    EXPECT_EQ(ReadText(dir + "/sub/deeper/p.png"), "x");
}

TEST(Restore, NoTrashAtAll) {
    const std::string uidTrash = "/.Trash-" + std::to_string(::getuid());
    if (Exists(uidTrash) || Exists("/.Trash")) GTEST_SKIP() << "the root file system has a trash";
    const std::string dir = TestFolder();
    std::optional<test::ScopedEnv> share;
    share.emplace("XDG_DATA_HOME", dir + "/no-such-share");
    const std::optional<std::string> message = ShellOps::Restore(dir + "/x.png", UtcTime::Now());
    share.reset();
    EXPECT_EQ(message, "The Trash could not be found. Open it to restore the file.");
}

// GLib's own trash code (gio trash) writes the entry; Restore must read it.
TEST(Restore, FileTrashedByGio) {
    if (::access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "gio is not installed";
    EmptyTrash();
    const std::string dir = TestFolder();
    const std::string file = dir + "/from gio #1.png";
    WriteText(file, "gio");
    const UtcTime since = UtcTime::Now();
    const std::string command = "gio trash '" + file + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_FALSE(Exists(file));
    ASSERT_EQ(Names(ScratchWorld::Trash() + "/files").size(), 1u);
    EXPECT_EQ(ShellOps::Restore(file, since), std::nullopt);
    EXPECT_EQ(ReadText(file), "gio");
    EXPECT_TRUE(Names(ScratchWorld::Trash() + "/info").empty());
}

}  // namespace
}  // namespace lumora
