// The menu bar drawn by the program's renderer without a device (opening, sliding, closing and
// choosing with the mouse), and the menu suite run on a generated source tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PanelHarness.h"
#include "commands/CommandRegistry.h"
#include "panels/LicenceNotices.h"
#include "panels/MenuBar.h"
#include "selftest/SelfTest.h"
#include "selftest/commands/MenuTests.h"
#include "support/ScopedEnv.h"
#include "support/TempPath.h"
#include "ui/VirtualKeys.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using uitest::PanelHarness;

Command Cmd(const std::string& id, bool enabled = true) {
    Command c;
    c.Id = id;
    c.Title = id;
    c.Action = [] {};
    if (!enabled) c.Enabled = [] { return false; };
    return c;
}

class MenuBarDrawTest : public ::testing::Test {
protected:
    MenuBarDrawTest()
        : bar(registry, [this](const Command& c) { ran.push_back(c.Id); }),
          ui([this] { Scene(); }) {
        for (const char* id : {"open", "save-as", "close", "undo", "settings", "about"})
            registry.Add(Cmd(id));
        registry.Add(Cmd("rename", false));
    }
    void Scene() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 30));
        ImGui::Begin("bar", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoMove);
        bar.DrawTitles(24);
        bar.DrawPopup(allowed);
        ImGui::End();
    }
    void Move(ImVec2 at) {
        ui.Renderer().AddMousePosEvent(at.x, at.y);
        ui.Frame();
    }

    CommandRegistry registry;
    std::vector<std::string> ran;
    MenuBar bar;
    bool allowed = true;
    PanelHarness ui;
};

TEST_F(MenuBarDrawTest, TitlesOpenSlideAndCloseOnAClickOutside) {
    ui.Frame();
    ASSERT_TRUE(ui.Rects().Has("menu.file"));
    ASSERT_TRUE(ui.Rects().Has("menu.help"));
    EXPECT_GT(bar.TitlesWidth(), 0.0f);
    ui.Click(ui.Rects().Centre("menu.file"));
    EXPECT_EQ(0, bar.OpenMenu());
    ui.Frame();
    EXPECT_EQ(0, bar.ShownPopup());
    EXPECT_TRUE(ui.Rects().Has("menu.open"));
    EXPECT_TRUE(ui.Rects().Has("menu.rename"));       // greyed, still listed
    EXPECT_FALSE(ui.Rects().Has("menu.new-window"));  // not registered: not shown
    // The popup hangs below its title.
    EXPECT_FLOAT_EQ(ui.Rects().Rect("menu.file").second.y + 3,
                    ui.Rects().Rect("menu.open").first.y);

    // Sliding along the bar switches menus, though the popup blocks the rest of the window.
    Move(ui.Rects().Centre("menu.edit"));
    EXPECT_EQ(1, bar.OpenMenu());
    ui.Frames(2);
    EXPECT_EQ(1, bar.ShownPopup());
    EXPECT_TRUE(ui.Rects().Has("menu.undo"));

    // Resting on a title without moving does not switch again after a key changed the menu.
    bar.OnKey(Vk::Right);
    ui.Frames(2);
    EXPECT_EQ(2, bar.OpenMenu());

    ui.Click(ImVec2(900, 600));
    ui.Frame();
    EXPECT_EQ(-1, bar.OpenMenu());
    EXPECT_EQ(-1, bar.ShownPopup());
    EXPECT_TRUE(ran.empty());
}

TEST_F(MenuBarDrawTest, AClickOnAnEntryRunsItAndAGreyedOneDoesNot) {
    ui.Frame();
    ui.Click(ui.Rects().Centre("menu.file"));
    ui.Frame();
    ui.Click(ui.Rects().Centre("menu.rename"));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(0, bar.OpenMenu());
    ui.Click(ui.Rects().Centre("menu.close"));
    EXPECT_EQ(std::vector<std::string>{"close"}, ran);
    EXPECT_EQ(-1, bar.OpenMenu());
    ui.Frames(2);
    EXPECT_EQ(-1, bar.ShownPopup());

    // A click on the open menu's title closes it.
    ui.Click(ui.Rects().Centre("menu.help"));
    ui.Frame();
    EXPECT_EQ(4, bar.ShownPopup());
    ui.Click(ui.Rects().Centre("menu.help"));
    ui.Frame();
    EXPECT_EQ(-1, bar.OpenMenu());
}

TEST_F(MenuBarDrawTest, DrawPopupNotAllowedAndKeysCloseTheShownPopup) {
    ui.Frame();
    bar.Open(0);
    ui.Frames(2);
    ASSERT_EQ(0, bar.ShownPopup());
    allowed = false;
    ui.Frame();
    EXPECT_EQ(-1, bar.OpenMenu());
    EXPECT_EQ(-1, bar.ShownPopup());
    ui.Frame();
    ImGui::SetCurrentContext(ui.Renderer().Context());
    EXPECT_EQ(0, ImGui::GetCurrentContext()->OpenPopupStack.Size);

    allowed = true;
    bar.Open(4);
    ui.Frames(2);
    ASSERT_EQ(4, bar.ShownPopup());
    EXPECT_TRUE(bar.OnKey(Vk::Escape));
    ui.Frame();
    EXPECT_EQ(-1, bar.ShownPopup());
    EXPECT_EQ(0, ImGui::GetCurrentContext()->OpenPopupStack.Size);
    ui.Frame();
    bar.Open(0);
    ui.Frames(2);
    EXPECT_EQ(0, bar.ShownPopup());  // and it opens again
}

// The suite on a generated tree.

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class ScratchTree : public ::testing::Test {
protected:
    ScratchTree() {
        std::string name = ::lumora::test::TempPath("lumora-menu-tree.XXXXXX");
        root = ::mkdtemp(name.data()) ? fs::path(name) : fs::path();
    }
    ~ScratchTree() override {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    // A tree whose window registers every menu id and enough others, written both ways the
    // scan knows (a member Id and a first argument of Add), with stale copies below obj/ and
    // Bin/ and a folder link out of the tree, none of which may count.
    void Generate() {
        fs::create_directories(root / "src/Lumora/app");
        std::string table = "// The window's commands.\n";
        std::set<std::string> ids;
        for (const auto& menu : MenuBar::Menus())
            for (const std::string& id : menu.Ids)
                if (id != "-") ids.insert(id);
        int n = 0;
        for (const std::string& id : ids)
            table += (n++ % 2 ? "    {.Id = \"" + id + "\", .Title = \"T\"},\n"
                              : "    registry.Add(\"" + id + "\", [] {});\n");
        for (int i = 0; i < 5; ++i)
            table += "    {.Id  =  \"extra-" + std::to_string(i) + "\"};\n";
        Write(root / "src/Lumora/viewer/WindowCommands.cpp", table);
        Write(root / "src/Lumora/viewer/obj/Stale.cpp", "{.Id = \"ghost-obj\",}\n");
        Write(root / "src/Lumora/Bin/Stale.h", "Add(\"ghost-bin\", 1);\n");
        Write(root / "src/Lumora/viewer/Notes.txt", "{.Id = \"ghost-txt\",}\n");
        Write(root / "src/Lumora/viewer/Pattern.h",
              "{.Id = \"Upper-case\",} Add(\"9starts-with-digit\",) {.Id = \"no-end\" +}\n"
              "{Identity = \"not-id\",} AddAll(\"not-add\",)\n");
        Write(root / "outside/Linked.cpp", "{.Id = \"ghost-link\",}\n");
        fs::create_directory_symlink(root / "outside", root / "src/Lumora/linked");
        Write(root / "tools/licenses.txt",
              "# name packages\n\n  zlib zlib1g\nSDL2\tlibsdl2-2.0-0\n");
        Write(root / "THIRD-PARTY-NOTICES.md",
              "libjpeg-turbo libwebp libspng Little CMS (lcms2) OpenEXR libsquish SDL2 "
              "Dear ImGui\n");
    }

    fs::path root;
};

TEST_F(ScratchTree, ScanTakesRegisteredIdsOnly) {
    ASSERT_FALSE(root.empty());
    Generate();
    const std::set<std::string> ids = MenuTests::RegisteredIds(root.string());
    EXPECT_GE(ids.size(), 50u);
    for (const char* id : {"open", "about", "tool-crop", "extra-4", "tool-texture"})
        EXPECT_EQ(1u, ids.count(id)) << id;
    for (const char* id : {"ghost-obj", "ghost-bin", "ghost-txt", "ghost-link", "Upper-case",
                           "9starts-with-digit", "no-end", "not-id", "not-add"})
        EXPECT_EQ(0u, ids.count(id)) << id;
}

TEST_F(ScratchTree, SourceRootComesFromTheEnvironmentOrAboveTheProgram) {
    ASSERT_FALSE(root.empty());
    Generate();
    const test::ScopedEnv source("LUMORA_SOURCE", root.string());
    EXPECT_EQ(root.string(), MenuTests::SourceRoot());
    // Not a source root: ignored, and the search goes up from the program's folder.
    source.Set((root / "src").string());
    const auto found = MenuTests::SourceRoot();
    EXPECT_NE((root / "src").string(), found.value_or(""));
    if (found) {
        EXPECT_TRUE(MenuTests::IsSourceRoot(*found));
    }
}

TEST_F(ScratchTree, MenuSuitePassesOnAGeneratedTree) {
    ASSERT_FALSE(root.empty());
    Generate();
    const test::ScopedEnv source("LUMORA_SOURCE", root.string());
    const int32_t failedBefore = SelfTest::Failed();
    const int32_t passedBefore = SelfTest::Passed();
    const std::string report = (root / "report.txt").string();
    SelfTest::Run(report, {"menu"});
    EXPECT_EQ(failedBefore, SelfTest::Failed()) << SelfTest::Log();
    EXPECT_GE(SelfTest::Passed() - passedBefore, 40);

    // The same tree without a window's registrations: every missing id is named in the report.
    fs::remove(root / "src/Lumora/viewer/WindowCommands.cpp");
    SelfTest::Run(report, {"menu"});
    EXPECT_GT(SelfTest::Failed(), failedBefore);
    EXPECT_NE(std::string::npos, SelfTest::Log().find("  menu: Help lists about, which is not a "
                                                      "command"));
}

TEST(LicenceNotices, CreditLineNamesTheMainLibraries) {
    for (const char* name : {"libjpeg-turbo", "libwebp", "libspng", "lcms2", "OpenEXR", "libsquish",
                             "SDL2", "Dear ImGui"})
        EXPECT_NE(std::string_view::npos, LicenceNotices::CreditLine.find(name)) << name;
    EXPECT_EQ(std::string_view::npos, LicenceNotices::CreditLine.find("DirectXTex"));
}

}  // namespace
}  // namespace lumora
