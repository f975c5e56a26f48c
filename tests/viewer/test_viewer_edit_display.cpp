// The built Lumora's edit mode on a virtual X server (run under xvfb-run): C opens the edit panel
// with the crop tool's shaded surroundings, Right is refused while editing (the title stays), Esc
// leaves the crop tool, Esc again closes the editor and shows the picture as it was, and a last
// Esc closes the window. Keys go through lumora-drive; frames are read from its captures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ViewerTestSupport.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;

using EditDisplay = LumoraProcessTest;

TEST_F(EditDisplay, CropKeyRefusedMoveAndEscape) {
    // Two red pictures, 600 x 400: shown at 100 % in the room the panel leaves.
    fs::create_directories(dir_ / "pictures");
    for (const char* name : {"a.png", "b.png"})
        WriteSolidPng(dir_ / "pictures" / name, 600, 400, 255, 0, 0);

    auto p = Lumora({(dir_ / "pictures" / "a.png").string()}, Exercise());
    const WindowId w = WaitForWindow();
    ASSERT_NE(0u, w) << p->Err();
    ASSERT_TRUE(WaitForTitle(w, "a.png - Lumora"));

    const DecodedImage before = Shot(w);
    const int width = before.Width(), height = before.Height();
    const int middleY = height / 2;
    const Rgb background = PixelAt(before, width - 324, middleY);

    // C: the panel at the right, the picture beside it with its outer tenth shaded.
    ASSERT_EQ(0, Key(w, 67));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const DecodedImage editing = Shot(w);
    // The panel's left border, 324 pixels from the right.
    bool border = false;
    for (int x = width - 328; x <= width - 320; ++x) {
        const Rgb c = PixelAt(editing, x, middleY);
        border = border || c.r != background.r || c.g != background.g || c.b != background.b;
    }
    EXPECT_TRUE(border) << "the edit panel at the right";
    const int bar = 26;
    const int left = (width - 324 - 600) / 2, top = bar + (height - bar - 400) / 2;
    const Rgb shaded = PixelAt(editing, left + 30, top + 200);
    EXPECT_NEAR(102, shaded.r, 12) << "the shade over the cut-off part";
    EXPECT_LT(shaded.g, 12);
    const Rgb inside = PixelAt(editing, left + 300 + 5, top + 200 + 5);
    EXPECT_EQ(255, inside.r) << "the kept part unshaded";

    // Right: refused while editing.
    ASSERT_EQ(0, Key(w, 39));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ("a.png - Lumora", Title(w));

    // Esc leaves the crop tool, Esc again closes the unchanged editor.
    ASSERT_EQ(0, Key(w, 27));
    ASSERT_EQ(0, Key(w, 27));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const DecodedImage after = Shot(w);
    for (int x = width - 328; x <= width - 320; ++x) {
        const Rgb c = PixelAt(after, x, middleY);
        EXPECT_TRUE(c.r == background.r && c.g == background.g && c.b == background.b)
            << "the panel is gone";
    }
    const int fullLeft = (width - 600) / 2;
    EXPECT_EQ(255, PixelAt(after, fullLeft + 30, top + 200).r) << "no shade any more";

    // The editor closed, so Esc closes the window now.
    ASSERT_EQ(0, Key(w, 27));
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

}  // namespace
}  // namespace lumora
