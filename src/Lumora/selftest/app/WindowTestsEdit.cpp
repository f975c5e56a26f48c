// Edit group of the "windows" suite: on a viewer window made without a Win32 window, the edit
// commands keep their keys, the crop tool starts inset by a tenth, and applying it renders the
// cut picture through the background jobs; closing shows the unedited picture again.
#include <memory>
#include <string>
#include <vector>

#include "app/LumoraApp.h"
#include "panels/EditPanel.h"
#include "selftest/SelfTest.h"
#include "selftest/app/WindowTests.h"
#include "viewer/EditJobs.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

void WindowTests::EditMode() {
    auto app = std::make_unique<LumoraApp>(Options{}, SelfTest::Join(SelfTest::Root(), "edit-app"));
    auto window = std::make_shared<ViewerWindow>(*app);
    ViewerWindow& w = *window;
    w.ClientWidth = 1000;
    w.ClientHeight = 726;

    const struct {
        const char* id;
        int32_t key;
    } keys[] = {{"edit", 0x45},        {"tool-crop", 0x43},   {"tool-light", 0x4C},
                {"tool-color", 0x55},  {"tool-detail", 0x51}, {"tool-shape", 0x5A},
                {"tool-texture", 0x58}};
    for (const auto& k : keys) {
        const CommandRegistry::CommandPtr command = w.Commands.Find(k.id);
        SelfTest::Check(command && command->Group == "Edit" && command->Keys.size() == 1 &&
                            command->Keys[0].Key == k.key,
                        std::string(k.id) + " is registered with its key");
    }

    const auto original = std::make_shared<const DecodedImage>(
        std::vector<uint8_t>(size_t(400) * 300 * 4, 200), ImageInfo{}, 400, 300, 400, 300);
    w.SetImage(original);
    w.CurrentPath = "/selftest/edit.png";
    w.Editor->OpenTool(3, true);
    SelfTest::Check(w.Editor->EditOpen() && w.Editor->CropActive(),
                    "C opens the editor with the crop tool");
    Is(40, static_cast<int32_t>(w.Editor->CropRect.X), "the crop starts a tenth in");
    Is(320, static_cast<int32_t>(w.Editor->CropRect.Width),
       "the crop keeps four fifths of the width");
    w.Editor->ApplyCrop();
    for (int i = 0; i < 3; ++i) {
        w.Editor->Edit->WaitIdle();
        w.Editor->OnEditMessage();
    }
    SelfTest::Check(
        w.CurrentImage && w.CurrentImage->Width() == 320 && w.CurrentImage->Height() == 240,
        "the cut picture is shown");
    SelfTest::Check(w.Editor->EditDirty() && w.Editor->EditGuard(),
                    "moving away is refused while editing");
    w.Editor->CloseEdit(true);
    SelfTest::Check(!w.Editor->EditOpen() && w.CurrentImage == original,
                    "closing shows the unedited picture");
    w.Editor->Edit->WaitIdle();
}

}  // namespace lumora
