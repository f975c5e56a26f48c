// Safe replacement: where the new file goes when the old one did or did not go to the trash,
// which failures of the recycle function count as "not gone", and the numbered free names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "FilesTestSupport.h"
#include "files/FileErrors.h"
#include "files/SafeReplace.h"
#include "trash/NoReplace.h"

namespace lumora {
namespace {

using testing::Exists;
using testing::ReadText;
using testing::ScratchWorld;
using testing::TestFolder;
using testing::WriteText;

struct PlaceCase {
    const char* what;
    bool targetExists;
    // What the recycle function does with the target before it answers.
    enum { MoveAway, Keep, ThrowAccess, ThrowIo } action;
    bool answer;
    const char* expectedName;
    bool recycled;
    bool numbered;
};

TEST(SafeReplace, PlaceTable) {
    const PlaceCase cases[] = {
        {"free target", false, PlaceCase::Keep, false, "p.png", false, false},
        {"recycled", true, PlaceCase::MoveAway, true, "p.png", true, false},
        {"true but still there", true, PlaceCase::Keep, true, "p (2).png", false, true},
        {"refused", true, PlaceCase::Keep, false, "p (2).png", false, true},
        {"gone but said false", true, PlaceCase::MoveAway, false, "p (2).png", false, true},
        {"access denied thrown", true, PlaceCase::ThrowAccess, true, "p (2).png", false, true},
        {"i/o error thrown", true, PlaceCase::ThrowIo, true, "p (2).png", false, true},
    };
    for (const PlaceCase& c : cases) {
        const std::string dir = TestFolder();
        const std::string target = dir + "/p.png";
        const std::string temp = target + ".0a1b2c3d.part";
        WriteText(temp, "new");
        if (c.targetExists) WriteText(target, "old");
        int calls = 0;
        const PlaceResult r = SafeReplace::Place(
            temp, target, [&](const std::string& p, const std::string& original) {
                ++calls;
                EXPECT_EQ(original, target);
                if (c.action == PlaceCase::MoveAway) std::filesystem::rename(p, dir + "/away.png");
                if (c.action == PlaceCase::ThrowAccess)
                    throw std::system_error(EACCES, std::generic_category(), "no");
                if (c.action == PlaceCase::ThrowIo)
                    throw std::filesystem::filesystem_error(
                        "busy", std::make_error_code(std::errc::io_error));
                return c.answer;
            });
        SCOPED_TRACE(c.what);
        EXPECT_EQ(calls, c.targetExists ? 1 : 0);
        EXPECT_EQ(r.Path, dir + "/" + c.expectedName);
        EXPECT_EQ(r.Recycled, c.recycled);
        EXPECT_EQ(r.Numbered, c.numbered);
        EXPECT_EQ(ReadText(r.Path), "new");
        EXPECT_FALSE(Exists(temp));
        if (c.numbered && c.action != PlaceCase::MoveAway) {
            EXPECT_EQ(ReadText(target), "old");
        }
    }
}

TEST(SafeReplace, OtherFailuresOfTheRecycleReachTheCaller) {
    const std::string dir = TestFolder();
    WriteText(dir + "/p.png", "old");
    WriteText(dir + "/p.part", "new");
    EXPECT_THROW(SafeReplace::Place(dir + "/p.part", dir + "/p.png",
                                    [](const std::string&, const std::string&) -> bool {
                                        throw std::logic_error("a bug, not a refusal");
                                    }),
                 std::logic_error);
    EXPECT_EQ(ReadText(dir + "/p.png"), "old");
    EXPECT_EQ(ReadText(dir + "/p.part"), "new");
}

TEST(SafeReplace, RecycledButNotPlacedSaysWhereTheOldFileIs) {
    const std::string dir = TestFolder();
    // The recycle succeeds, then the new file vanishes before it can take the name.
    WriteText(dir + "/r.png", "old");
    WriteText(dir + "/r.part", "new");
    try {
        SafeReplace::Place(dir + "/r.part", dir + "/r.png",
                           [&](const std::string& p, const std::string&) {
                               std::filesystem::rename(p, dir + "/trashed-r.png");
                               std::filesystem::remove(dir + "/r.part");
                               return true;
                           });
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(),
                     "The old r.png is in the Trash, but the new file could not be put in its "
                     "place (No such file or directory)");
        ASSERT_NE(e.InnerFailure(), nullptr);
    }
}

TEST(SafeReplace, OnlyARegularFileIsAnOldFile) {
    const std::string dir = TestFolder();
    WriteText(dir + "/real.png", "old");
    ASSERT_EQ(::symlink((dir + "/real.png").c_str(), (dir + "/link.png").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/gone.png").c_str(), (dir + "/dangling.png").c_str()), 0);
    std::filesystem::create_directories(dir + "/folder.png");
    WriteText(dir + "/folder.png/inside", "keep");
    ASSERT_EQ(::symlink((dir + "/folder.png").c_str(), (dir + "/dirlink.png").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/pipe.png").c_str(), 0600), 0);
    const struct {
        const char* name;
        const char* refusal;  // nullptr: an old file that may go to the trash
    } cases[] = {
        {"real.png", nullptr},
        {"link.png", nullptr},
        {"folder.png",
         "A folder named folder.png stands where the new file should go; it was "
         "left as it is."},
        {"dirlink.png", "A folder named dirlink.png stands where"},
        {"pipe.png", "pipe.png is not a file (a device, a pipe or a broken link)"},
        {"dangling.png", "dangling.png is not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir + "/" + c.name;
        WriteText(dir + "/new.part", "new");
        int recycled = 0;
        try {
            const PlaceResult r = SafeReplace::Place(dir + "/new.part", target,
                                                     [&](const std::string& p, const std::string&) {
                                                         ++recycled;
                                                         std::filesystem::remove(p);
                                                         return true;
                                                     });
            EXPECT_EQ(c.refusal, nullptr) << "placed at " << r.Path;
            EXPECT_TRUE(r.Recycled);
            EXPECT_EQ(ReadText(target), "new");
        } catch (const IoError& e) {
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(c.refusal, 0), 0u) << e.what();
            EXPECT_EQ(recycled, 0);
            EXPECT_EQ(ReadText(dir + "/new.part"), "new");  // the caller removes it
        }
    }
    EXPECT_EQ(ReadText(dir + "/folder.png/inside"), "keep");
}

// The move under every placement: it never replaces what stands at the new name, links
// included, and moves a link as a link.
TEST(SafeReplace, MovesNeverOverwrite) {
    const std::string dir = TestFolder();
    WriteText(dir + "/new", "new");
    WriteText(dir + "/theirs", "theirs");
    ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str()), 0);
    for (const char* taken : {"theirs", "dangling"})
        EXPECT_EQ(trash::MoveNoReplace(dir + "/new", dir + "/" + taken), EEXIST) << taken;
    EXPECT_EQ(ReadText(dir + "/theirs"), "theirs");
    EXPECT_FALSE(Exists(dir + "/nowhere"));
    EXPECT_EQ(trash::MoveNoReplace(dir + "/dangling", dir + "/moved-link"), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/moved-link"));
    EXPECT_EQ(trash::MoveNoReplace(dir + "/missing", dir + "/x"), ENOENT);
    EXPECT_EQ(trash::MoveNoReplace(dir + "/new", dir + "/placed"), 0);
    EXPECT_EQ(ReadText(dir + "/placed"), "new");
    EXPECT_FALSE(Exists(dir + "/new"));
}

TEST(SafeReplace, PlaceWithTheRealTrash) {
    std::filesystem::remove_all(ScratchWorld::Trash());
    const std::string dir = TestFolder();
    WriteText(dir + "/p.png", "old");
    WriteText(dir + "/p.part", "new");
    const PlaceResult r =
        SafeReplace::Place(dir + "/p.part", dir + "/p.png", SafeReplace::RecycleWithShell);
    EXPECT_TRUE(r.Recycled);
    EXPECT_EQ(ReadText(dir + "/p.png"), "new");
    EXPECT_EQ(ReadText(ScratchWorld::Trash() + "/files/p.png"), "old");
}

TEST(SafeReplace, FreeNameTable) {
    struct Case {
        const char* name;
        std::vector<const char*> present;
        const char* expected;
    };
    const Case cases[] = {
        {"photo.png", {"photo (2).png"}, "photo (3).png"},
        {"notes", {}, "notes (2)"},
        {"IMG.JPG", {"IMG (2).jpg"}, "IMG (2).JPG"},
        {"IMG.JPG", {"IMG (2).JPG", "IMG (3).JPG", "IMG (5).JPG"}, "IMG (4).JPG"},
        {"archive.", {}, "archive (2)"},
        {"a.b.c", {}, "a.b (2).c"},
    };
    for (const Case& c : cases) {
        const std::string dir = TestFolder();
        for (const char* p : c.present)
            WriteText(dir + "/" + p, "");
        EXPECT_EQ(SafeReplace::FreeName(dir + "/" + c.name), dir + "/" + c.expected) << c.name;
    }
    EXPECT_EQ(SafeReplace::FreeName("loose.png"), "loose (2).png");
}

TEST(SafeReplace, FreeNameRunsOut) {
    const std::string dir = TestFolder();
    for (int n = 2; n <= 9999; ++n)
        WriteText(dir + "/full (" + std::to_string(n) + ").png", "");
    try {
        SafeReplace::FreeName(dir + "/full.png");
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "There is no free file name next to full.png.");
    }
}

}  // namespace
}  // namespace lumora
