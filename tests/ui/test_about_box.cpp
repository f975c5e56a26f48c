// The about box on the program's renderer without a device: the keys it uses up, its defaults,
// its width on narrow displays and the link that is underlined only while hovered.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "PanelHarness.h"
#include "panels/AboutBox.h"
#include "panels/AboutCredits.h"
#include "ui/FontAtlasBuilder.h"
#include "ui/Palette.h"
#include "ui/VirtualKeys.h"

namespace lumora {
namespace {

using uitest::PanelHarness;
using uitest::Quad;
using uitest::QuadsSince;

constexpr const char* kSite = "https://lumora.example/lumora";

// Draws the box at a UI scale and keeps what the last frame drew of its window.
struct AboutScene {
    explicit AboutScene(float scale = 1.0f, int32_t width = 1280, int32_t height = 800)
        : ui(
              [this, scale] {
                  UiKit::SetScale(scale);
                  box.Draw();
                  ImGuiWindow* w = ImGui::FindWindowByName("##about");
                  shown = w != nullptr && w->Active;
                  if (!shown) return;
                  pos = w->Pos;
                  size = w->Size;
                  quads = QuadsSince(w->DrawList, 0);
              },
              scale, width, height) {}
    ~AboutScene() { UiKit::SetScale(1.0f); }

    AboutBox box;
    PanelHarness ui;
    bool shown = false;
    ImVec2 pos;
    ImVec2 size;
    std::vector<Quad> quads;
};

TEST(AboutBox, EnterAndEscAreUsedUpOnlyWhileOpen) {
    // Keys routed as the window does: the box first, then whatever it leaves goes on.
    AboutBox box;
    std::vector<int32_t> passedOn;
    PanelHarness ui([&] {
        for (int32_t vk : {int32_t{Vk::Return}, int32_t{Vk::Escape}, int32_t{'A'}})
            if (ImGui::IsKeyPressed(vk, false) && !box.OnKey(vk)) passedOn.push_back(vk);
        box.Draw();
    });
    for (int32_t vk : {int32_t{Vk::Return}, int32_t{Vk::Escape}}) {
        box.IsOpen = true;
        passedOn.clear();
        ui.Key('A');
        EXPECT_TRUE(box.IsOpen) << "another key leaves it open";
        ui.Key(vk);
        EXPECT_FALSE(box.IsOpen) << vk;
        EXPECT_EQ(std::vector<int32_t>{'A'}, passedOn) << vk << " was passed on while open";
        ui.Key(vk);
        EXPECT_EQ((std::vector<int32_t>{'A', vk}), passedOn) << vk << " closed goes on";
    }
}

TEST(AboutBox, DefaultsShowLumoraAndTheButtonsDoNothing) {
    AboutScene scene;
    EXPECT_EQ("", scene.box.Version());
    scene.box.IsOpen = true;
    scene.ui.Frames(2);
    const std::string& log = scene.ui.Log();
    EXPECT_EQ(0u, log.find("Lumora \n")) << log;
    EXPECT_NE(std::string::npos, log.find(AboutCreditLine().substr(0, 20))) << log;
    EXPECT_NE(std::string::npos, log.find("Ostrell")) << log;
    scene.ui.Click(scene.ui.Rects().Centre("about.licences"));
    EXPECT_TRUE(scene.box.IsOpen);
    scene.ui.Click(scene.ui.Rects().Centre("about.close"));
    EXPECT_FALSE(scene.box.IsOpen);
    scene.ui.Frame();
    EXPECT_FALSE(scene.shown);
}

TEST(AboutBox, VersionIsLiteralAndEachButtonCallsItsAction) {
    AboutScene scene;
    int site = 0;
    int licences = 0;
    scene.box.Version = [] { return std::string("1.2.3 %d 100%"); };
    scene.box.OpenSite = [&] { ++site; };
    scene.box.OpenLicences = [&] { ++licences; };
    scene.box.SiteAddress = kSite;
    scene.box.IsOpen = true;
    scene.ui.Frames(2);
    EXPECT_EQ(0u, scene.ui.Log().find("Lumora 1.2.3 %d 100%\n")) << scene.ui.Log();
    scene.ui.Click(scene.ui.Rects().Centre("about.site"));
    scene.ui.Click(scene.ui.Rects().Centre("about.licences"));
    EXPECT_EQ(1, site);
    EXPECT_EQ(1, licences);
    EXPECT_TRUE(scene.box.IsOpen);
}

TEST(AboutBox, WidthKeepsTwelveScaledPixelsEachSideOnNarrowDisplays) {
    const struct {
        float scale;
        int32_t display;
        float width;
    } cases[] = {
        {1.0f, 1280, 460.0f},  // wide: the full width
        {1.0f, 484, 460.0f},   // exactly 460 s + 24 s
        {1.0f, 400, 376.0f},  {2.0f, 900, 852.0f},
        {1.0f, 10, 1.0f},  // narrower than the margins: still a window
    };
    for (const auto& c : cases) {
        AboutScene scene(c.scale, c.display, 800);
        scene.box.IsOpen = true;
        scene.ui.Frames(3);
        ASSERT_TRUE(scene.shown) << c.display;
        EXPECT_FLOAT_EQ(c.width, scene.size.x) << c.scale << " " << c.display;
        // Dear ImGui puts windows on whole pixels.
        EXPECT_NEAR(c.display / 2.0f, scene.pos.x + scene.size.x / 2, 0.5f) << c.display;
        EXPECT_GE(scene.size.y, 1.0f);
    }
}

TEST(AboutBox, TheLinkIsUnderlinedOnlyWhileHovered) {
    AboutScene scene;
    scene.box.SiteAddress = kSite;
    scene.box.IsOpen = true;
    scene.ui.Frames(2);
    // Named copies, not a structured binding: clang 14 cannot capture bindings in the lambda.
    const auto rect = scene.ui.Rects().Rect("about.site");
    const auto min = rect.first, max = rect.second;
    EXPECT_GT(max.x - min.x, 20.0f);
    const auto underlines = [&] {
        std::vector<Quad> found;
        for (const Quad& q : scene.quads) {
            if (!q.Textured && q.Min().x == min.x && q.Max().x == max.x &&
                q.Min().y == std::nearbyint(max.y) && q.Max().y == q.Min().y + 1)
                found.push_back(q);
        }
        return found;
    };
    EXPECT_TRUE(underlines().empty());
    EXPECT_EQ(std::string::npos, scene.ui.Log().find("in your browser"));

    scene.ui.Renderer().AddMousePosEvent((min.x + max.x) / 2, (min.y + max.y) / 2);
    scene.ui.Frames(2);
    const std::vector<Quad> hovered = underlines();
    ASSERT_EQ(1u, hovered.size());
    EXPECT_EQ(Palette::Packed(Palette::TextBright), hovered[0].Colour);
    EXPECT_NE(std::string::npos,
              scene.ui.Log().find("Opens https://lumora.example/lumora in your browser"))
        << scene.ui.Log();

    scene.ui.Renderer().AddMousePosEvent(1, 1);
    scene.ui.Frames(2);
    EXPECT_TRUE(underlines().empty());
}

TEST(AboutBox, WithoutAnAddressThereIsNoLink) {
    AboutScene scene;
    scene.box.SiteAddress.clear();
    scene.box.IsOpen = true;
    scene.ui.Frames(2);
    EXPECT_FALSE(scene.ui.Rects().Has("about.site"));
    EXPECT_NE(std::string::npos, scene.ui.Log().find("Ostrell"));
    EXPECT_EQ(std::string::npos, scene.ui.Log().find("\xC2\xB7"));
}

TEST(AboutBox, TheMiddleDotIsInTheFontsGlyphRanges) {
    bool found = false;
    for (const ImWchar* r = FontAtlasBuilder::GlyphRanges(); r[0] != 0; r += 2)
        found = found || (r[0] <= 0xB7 && 0xB7 <= r[1]);
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace lumora
