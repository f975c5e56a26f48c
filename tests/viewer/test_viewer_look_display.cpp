// The look commands, the probe's copy and compare on the built Lumora under a virtual X server
// (run under xvfb-run): keys go through lumora-drive, the pointer through XTEST, captures are the
// program's own frames and the clipboard is read back with xclip.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ViewerTestSupport.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;

class LookDisplay : public LumoraProcessTest {
protected:
    void SetUp() override {
        LumoraProcessTest::SetUp();
        fs::create_directories(dir_ / "pictures");
    }
};

TEST_F(LookDisplay, ChannelsProbeCopyAndCompare) {
    WriteSolidPng(dir_ / "pictures" / "a.png", 64, 48, 255, 255, 0);
    WriteSolidPng(dir_ / "pictures" / "b.png", 64, 48, 0, 0, 255);
    auto p = Lumora({(dir_ / "pictures" / "a.png").string()}, Exercise());
    const WindowId w = WaitForWindow();
    ASSERT_NE(0u, w) << p->Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the start settles

    // One capture of the window's next frame; 0xRRGGBB at a client point.
    DecodedImage frame(std::vector<uint8_t>{}, ImageInfo{}, 0, 0, 0, 0);
    auto capture = [&] { frame = Shot(w); };
    auto at = [&](int px, int py) { return HexAt(frame, px, py); };
    auto key = [&](int vk, Mod mod = Mod::None) { ASSERT_EQ(0, Key(w, vk, mod)); };

    capture();
    const int cx = frame.Width() / 2, cy = 26 + (frame.Height() - 26) / 2;
    EXPECT_EQ(0xFFFF00u, at(cx, cy));
    // Yellow's red channel is full, its blue empty: grey 255 and grey 0.
    const struct {
        int vk;
        unsigned long centre;
    } looks[] = {{0x52, 0xFFFFFF}, {0x52, 0xFFFF00}, {0x42, 0x000000}, {0x42, 0xFFFF00}};
    for (const auto& look : looks) {
        key(look.vk);
        capture();
        EXPECT_EQ(look.centre, at(cx, cy)) << "after key " << look.vk;
    }

    // P shows the probe bar; the pointer reads the picture, a click on the bar copies.
    key(0x50);
    PointAt(w, cx, cy);
    PointAt(w, cx + 3, cy + 2);
    PointAt(w, 300, frame.Height() - 12);
    Click();
    std::string copied;
    for (int i = 0; i < 50 && copied != "#FFFF00"; ++i) {
        copied = ClipboardText();
        if (copied != "#FFFF00") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ("#FFFF00", copied);
    key(0x50);

    // Shift+C pins yellow; Right shows blue: yellow left of the divider, blue right of it
    // (below the handle in the middle).
    key(0x43, Mod::Shift);
    key(0x27);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    capture();
    EXPECT_EQ(0xFFFF00u, at(cx - 10, cy + 18)) << "pinned, left of the divider";
    EXPECT_EQ(0x0000FFu, at(cx + 10, cy + 18)) << "now, right of the divider";

    key(0x1B);
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

}  // namespace
}  // namespace lumora
