// The built Lumora on a virtual X server (run under xvfb-run) with a scratch XDG_DATA_HOME: the
// file keys act on disk (Delete trashes and shows the next picture, Ctrl+Z brings it back, F2
// renames, keeping the bytes of a name that is not UTF-8), the grid opens the picture its cursor is
// on, and Ctrl+A, Ctrl+C in the grid leave the folder's files on the clipboard as a uri-list that
// another program reads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ViewerTestSupport.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;

class ViewerFilesDisplay : public LumoraProcessTest {
protected:
    void SetUp() override {
        LumoraProcessTest::SetUp();
        fs::create_directories(dir_ / "pictures");
        for (const char* name : {"a.png", "b.png", "c.png"})
            WriteSolidPng(dir_ / "pictures" / name, 32, 24, 180, 180, 180, 180);
    }
};

TEST_F(ViewerFilesDisplay, DeleteUndoAndRename) {
    const fs::path a = dir_ / "pictures" / "a.png";
    auto p = Lumora({a.string()});
    const WindowId w = WaitForWindow();
    ASSERT_NE(0u, w) << p->Err();
    ASSERT_TRUE(WaitForTitle(w, "a.png - Lumora")) << Title(w);

    ASSERT_EQ(0, Key(w, 0x2E));  // Delete
    EXPECT_TRUE(WaitForTitle(w, "b.png - Lumora")) << Title(w);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(dir_ / "share" / "Trash" / "files" / "a.png"));

    ASSERT_EQ(0, Key(w, 'Z', Mod::Ctrl));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(a); })) << "Ctrl+Z puts it back";
    EXPECT_TRUE(WaitForTitle(w, "a.png - Lumora")) << Title(w);

    ASSERT_EQ(0, Key(w, 0x71));  // F2: the stem is selected, typing replaces it
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, Key(w, 'Q'));
    ASSERT_EQ(0, Key(w, 0x0D));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(dir_ / "pictures" / "q.png"); }));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(WaitForTitle(w, "q.png - Lumora")) << Title(w);

    ASSERT_EQ(0, Key(w, 0x1B));
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

// A Latin-1 name is no UTF-8: the prompt shows its odd byte as U+FFFD, and a name edited around
// it keeps the byte on disk instead of writing the replacement character.
TEST_F(ViewerFilesDisplay, RenameKeepsTheBytesOfANameThatIsNotUtf8) {
    const fs::path odd = dir_ / "pictures" / "caf\xE9.png";
    fs::rename(dir_ / "pictures" / "a.png", odd);
    auto p = Lumora({odd.string()});
    const WindowId w = WaitForWindow();
    ASSERT_NE(0u, w) << p->Err();
    ASSERT_TRUE(WaitFor([&] { return Title(w).find(".png - Lumora") != std::string::npos; }))
        << Title(w);

    ASSERT_EQ(0, Key(w, 0x71));  // F2, then End: the caret after the stem
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, Key(w, 0x23));
    ASSERT_EQ(0, Key(w, '2'));
    ASSERT_EQ(0, Key(w, 0x0D));
    EXPECT_TRUE(WaitFor([&] {
        return fs::exists(dir_ / "pictures" /
                          "caf\xE9"
                          "2.png");
    }));
    EXPECT_FALSE(fs::exists(odd));
    EXPECT_FALSE(fs::exists(dir_ / "pictures" /
                            "caf\xEF\xBF\xBD"
                            "2.png"));

    ASSERT_EQ(0, Key(w, 0x1B));
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

TEST_F(ViewerFilesDisplay, GridOpensAndCopiesFiles) {
    auto p = Lumora({(dir_ / "pictures" / "a.png").string()});
    const WindowId w = WaitForWindow();
    ASSERT_NE(0u, w) << p->Err();
    ASSERT_TRUE(WaitForTitle(w, "a.png - Lumora")) << Title(w);

    ASSERT_EQ(0, Key(w, 'G', Mod::Ctrl));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, Key(w, 0x27));  // Right: the cursor moves to b.png
    ASSERT_EQ(0, Key(w, 0x0D));  // Enter opens it
    EXPECT_TRUE(WaitForTitle(w, "b.png - Lumora")) << Title(w);

    ASSERT_EQ(0, Key(w, 'G', Mod::Ctrl));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, Key(w, 'A', Mod::Ctrl));
    ASSERT_EQ(0, Key(w, 'C', Mod::Ctrl));
    std::string list;
    WaitFor([&] {
        list = ClipboardText("text/uri-list");
        return list.find("c.png") != std::string::npos;
    });
    for (const char* name : {"a.png", "b.png", "c.png"})
        EXPECT_NE(std::string::npos, list.find("file://" + (dir_ / "pictures" / name).string()))
            << name << " in " << list;

    ASSERT_EQ(0, Key(w, 0x1B));  // Esc leaves the grid
    ASSERT_EQ(0, Key(w, 0x1B));  // and then the window
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

}  // namespace
}  // namespace lumora
