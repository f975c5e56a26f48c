// Paste in a viewer window of this process on a virtual X server (run under xvfb-run), with a
// clipboard owner that sends one byte at a time: the window keeps drawing and says "Pasting...",
// Esc stops the paste and leaves the window open, a paste that outlasts its deadline ends with a
// sentence, and a picture from a quick owner still arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ViewerTestSupport.h"
#include "export/PngWriter.h"
#include "files/ClipboardOps.h"
#include "owner/OwnerProcess.h"
#include "viewer/ViewerFiles.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;
using Clock = std::chrono::steady_clock;

using ViewerPasteDisplay = ViewerWindowTest;

constexpr int32_t kCtrlV = 0x56;
constexpr int32_t kEsc = 0x1B;

TEST_F(ViewerPasteDisplay, ASlowOwnerNeitherFreezesNorTrapsTheWindow) {
    const test::ScopedEnv exercise("LUMORA_EXERCISE", "1");
    const std::shared_ptr<ViewerWindow> window =
        ShowSolidPicture("grey.png", 64, 48, 200, 200, 200);
    ASSERT_TRUE(window);

    TrickleOwner owner("image/png", 1 << 20, 1, 300);
    ASSERT_TRUE(owner.Owning());
    SendKey(*window, kCtrlV, true);
    ASSERT_TRUE(PumpUntil([&] { return window->Files->PasteUnderWay != nullptr; }));
    EXPECT_EQ(ViewerFiles::kPastingText, window->Toast.value_or(""));
    // Frames are drawn meanwhile: a capture asked for now arrives.
    const std::string shot = (dir_ / "pasting.png").string();
    window->ShotPath = shot;
    window->Wake(1);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(shot); }));
    EXPECT_TRUE(window->Files->PasteUnderWay != nullptr);

    // Esc stops the paste; the window stays with its picture.
    SendKey(*window, kEsc);
    ASSERT_TRUE(PumpUntil([&] { return window->Files->PasteUnderWay == nullptr; }));
    EXPECT_EQ("Paste stopped.", window->Toast.value_or(""));
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(window->IsLive());
    EXPECT_EQ((dir_ / "grey.png").string(), window->CurrentPath.value_or(""));

    // Left alone, the paste ends at its deadline with a sentence.
    const auto start = Clock::now();
    SendKey(*window, kCtrlV, true);
    ASSERT_TRUE(PumpUntil([&] {
        return window->Toast.value_or("") == ClipboardOps::TooSlowText();
    })) << window->Toast.value_or("");
    const auto took = Clock::now() - start;
    EXPECT_GE(took, ClipboardOps::kPasteTime - std::chrono::milliseconds(500));
    EXPECT_LT(took, ClipboardOps::kPasteTime + std::chrono::seconds(5));
    EXPECT_TRUE(window->Files->PasteUnderWay == nullptr);
    EXPECT_TRUE(window->IsLive());
}

TEST_F(ViewerPasteDisplay, APictureFromAQuickOwnerIsShown) {
    const test::ScopedEnv exercise("LUMORA_EXERCISE", "1");
    WindowRequest request;
    const std::shared_ptr<ViewerWindow> window = Open(request);
    ASSERT_TRUE(PumpUntil([&] { return window->Presented; }));
    const std::vector<uint8_t> red = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                      255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const std::vector<uint8_t> png = PngWriter::Encode(3, 2, red, 12);
    const fs::path in = dir_ / "red.png";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(png.data()),
                static_cast<std::streamsize>(png.size()));
    }
    ASSERT_EQ(0, RunCommand("xclip -i -selection clipboard -t image/png '" + in.string() +
                            "' > /dev/null 2>&1 < /dev/null"));
    ASSERT_TRUE(
        WaitFor([] { return ClipboardText("TARGETS").find("image/png") != std::string::npos; }));
    SendKey(*window, kCtrlV, true);
    ASSERT_TRUE(PumpUntil([&] { return window->CurrentImage != nullptr; }))
        << window->Toast.value_or("");
    EXPECT_EQ(3, window->CurrentImage->Width());
    EXPECT_EQ("Picture from the clipboard", window->ErrorText.value_or(""));
    EXPECT_TRUE(window->Files->PasteUnderWay == nullptr);
    EXPECT_NE(ViewerFiles::kPastingText, window->Toast.value_or(""));
}

}  // namespace
}  // namespace lumora
