// The renderer's drawing: pixels of a frame, buffer growth, skipped commands, texture choice,
// registered images across a device change, scale rules and the release rules.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "RendererTestSupport.h"
#include "common/Errors.h"
#include "common/ThreadPool.h"
#include "support/ScopedEnv.h"
#include "ui/FontFile.h"
#include "ui/UiFonts.h"

namespace lumora::rendertest {
namespace {

class RendererDraw : public ::testing::TestWithParam<bool> {};

// A green rectangle and a line of text, with the program's fonts and with none found.
TEST_P(RendererDraw, GreenRectangleAndText) {
    const bool builtIn = GetParam();
    ImGuiRenderer renderer(1.0f, builtIn ? NoFonts() : nullptr);
    if (builtIn) {
        EXPECT_EQ("ImGui default \xC2\xB7 ImGui default",
                  UiFonts::For(renderer.Context()).Description);
    }
    Target target;
    renderer.AttachDevice(target.device, target.context);
    target.Frame(renderer, [] {
        Foreground()->AddRectFilled(ImVec2(4, 4), ImVec2(20, 20), IM_COL32(0, 255, 0, 255));
        Foreground()->AddText(ImVec2(4, 32), IM_COL32(255, 255, 255, 255), "HWM#");
    });
    const auto px = target.Read();
    const Pixel inside = Target::At(px, 12, 12);
    EXPECT_EQ(0, inside.r);
    EXPECT_EQ(255, inside.g);
    EXPECT_EQ(0, inside.b);
    EXPECT_EQ(0, Target::At(px, 30, 12).g) << "outside the rectangle";
    EXPECT_GT(Target::Lit(px, 0, 30, kSide, 52), 20) << "text pixels";
    EXPECT_EQ(0, Target::Lit(px, 24, 0, kSide, 28));
}
INSTANTIATE_TEST_SUITE_P(Fonts, RendererDraw, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BuiltIn" : "Found"; });

// Buffers grow to the count plus headroom, are reused while big enough and never shrink; a
// frame with no vertices leaves them alone.
TEST(Renderer, BuffersGrowWithHeadroomAndAreReused) {
    ImGuiRenderer renderer(1.0f, NoFonts());
    Target target;
    renderer.AttachDevice(target.device, target.context);
    auto rects = [](int count) {
        return [count] {
            for (int i = 0; i < count; ++i)
                Foreground()->AddRectFilled(ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
        };
    };
    target.Frame(renderer, rects(25));  // 100 vertices
    EXPECT_EQ(100 + 4096, renderer.VertexCapacity());
    EXPECT_EQ(150 + 8192, renderer.IndexCapacity());
    target.Frame(renderer, rects(1250));  // 5000 vertices
    EXPECT_EQ(9096, renderer.VertexCapacity());
    EXPECT_EQ(150 + 8192, renderer.IndexCapacity()) << "7500 indices still fit";
    target.Frame(renderer, rects(1500));  // 6000 vertices, 9000 indices
    EXPECT_EQ(9096, renderer.VertexCapacity());
    EXPECT_EQ(9000 + 8192, renderer.IndexCapacity());
    target.Frame(renderer, [] {});
    EXPECT_EQ(9096, renderer.VertexCapacity());
    target.Frame(renderer, rects(10));
    EXPECT_EQ(9096, renderer.VertexCapacity());
}

// One list past 65,536 vertices: Dear ImGui moves the vertex offset, the 16-bit indices stay
// valid, and the last rectangle still lands where it belongs.
TEST(Renderer, ListsPastSixteenBitIndicesDrawTheirLastCommand) {
    ImGuiRenderer renderer(1.0f, NoFonts());
    Target target;
    renderer.AttachDevice(target.device, target.context);
    target.Frame(renderer, [] {
        for (int i = 0; i < 17000; ++i)
            Foreground()->AddRectFilled(ImVec2(0, 0), ImVec2(2, 2), IM_COL32(0, 0, 255, 255));
        Foreground()->AddRectFilled(ImVec2(40, 40), ImVec2(50, 50), IM_COL32(255, 0, 0, 255));
    });
    EXPECT_GT(renderer.VertexCapacity(), 68000);
    const auto px = target.Read();
    EXPECT_EQ(255, Target::At(px, 45, 45).r);
    EXPECT_EQ(255, Target::At(px, 1, 1).b);
}

// Callbacks are never run, commands clipped away draw nothing, and a texture id that is not
// registered draws with the font texture (whose white pixel shows the vertex colour).
TEST(Renderer, SkipsCallbacksAndEmptyClipsAndFallsBackToTheFontTexture) {
    ImGuiRenderer renderer(1.0f, NoFonts());
    Target target;
    renderer.AttachDevice(target.device, target.context);
    static bool called = false;
    called = false;
    target.Frame(renderer, [] {
        ImDrawList* dl = Foreground();
        dl->AddCallback([](const ImDrawList*, const ImDrawCmd*) { called = true; }, nullptr);
        dl->PushClipRect(ImVec2(100, 100), ImVec2(200, 200), false);
        dl->AddRectFilled(ImVec2(0, 0), ImVec2(64, 32), IM_COL32(255, 0, 0, 255));
        dl->PopClipRect();
        const ImVec2 white = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
        dl->AddImage(reinterpret_cast<ImTextureID>(uintptr_t{987654}), ImVec2(0, 40),
                     ImVec2(16, 56), white, white, IM_COL32(0, 255, 0, 255));
    });
    EXPECT_FALSE(called);
    const auto px = target.Read();
    EXPECT_EQ(0, Target::Lit(px, 0, 0, kSide, 32));
    EXPECT_EQ(255, Target::At(px, 8, 48).g);
}

TEST(Renderer, ScissorRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = 1e12f;
    struct Case {
        ImVec4 clip;
        ImVec2 display;
        bool drawn;
        gpu::Rect rect;
    } cases[] = {
        {{0, 0, 64, 64}, {0, 0}, true, {0, 0, 64, 64}},
        {{-10, -10, 10.9f, 20.5f}, {0, 0}, true, {0, 0, 10, 20}},
        {{110, 110, 120, 120}, {100, 100}, true, {10, 10, 20, 20}},
        {{0, 0, huge, huge}, {0, 0}, true, {0, 0, 64, 64}},
        {{-huge, -huge, 5, 5}, {0, 0}, true, {0, 0, 5, 5}},
        {{nan, nan, 8, 8}, {0, 0}, true, {0, 0, 8, 8}},
        {{0, 0, nan, 8}, {0, 0}, false, {}},
        {{70, 0, 80, 10}, {0, 0}, false, {}},
        {{10, 10, 10, 20}, {0, 0}, false, {}},
        {{20, 20, 10, 10}, {0, 0}, false, {}},
    };
    for (const Case& c : cases) {
        const auto r = ImGuiRenderer::Scissor(c.clip, c.display, 64, 64);
        ASSERT_EQ(c.drawn, r.has_value()) << c.clip.x << "," << c.clip.y << "," << c.clip.z;
        if (!r) continue;
        EXPECT_EQ(c.rect.left, r->left);
        EXPECT_EQ(c.rect.top, r->top);
        EXPECT_EQ(c.rect.right, r->right);
        EXPECT_EQ(c.rect.bottom, r->bottom);
    }
}

TEST(Renderer, SetScaleClampsAndIgnoresTinyChanges) {
    ImGuiRenderer renderer(1.0f, NoFonts());
    const ImFont* before = UiFonts::For(renderer.Context()).Mono;
    renderer.SetScale(1.0005f);
    EXPECT_EQ(1.0f, renderer.Scale());
    EXPECT_EQ(before, UiFonts::For(renderer.Context()).Mono) << "no rebuild";
    renderer.SetScale(0.5f);
    EXPECT_EQ(0.75f, renderer.Scale());
    renderer.SetScale(9.0f);
    EXPECT_EQ(4.0f, renderer.Scale());
    EXPECT_EQ(4.0f, ImGui::GetIO().FontGlobalScale) << "the built-in font scales globally";
    renderer.SetScale(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(1.0f, renderer.Scale());
    EXPECT_EQ(0.75f, ImGuiRenderer(0.1f, NoFonts()).Scale());
}

TEST(Renderer, PixelSizesRoundHalvesToEven) {
    EXPECT_EQ(17.0f, ImGuiRenderer::PixelSize(17.16f, 1.0f));
    EXPECT_EQ(26.0f, ImGuiRenderer::PixelSize(17.16f, 1.5f));
    EXPECT_EQ(20.0f, ImGuiRenderer::PixelSize(13.0f, 1.5f));  // 19.5
    EXPECT_EQ(22.0f, ImGuiRenderer::PixelSize(14.5f, 1.5f));  // 21.75
    EXPECT_EQ(1.0f, ImGuiRenderer::PixelSize(0.2f, 1.0f));
}

// Registered images: bad input gives 0; detaching drops them and advances the generation;
// a stale handle never reaches a picture registered later.
TEST(Renderer, RegisteredImagesAndGeneration) {
    ImGuiRenderer renderer(1.0f, NoFonts());
    Target target;
    const std::vector<uint8_t> blue = [] {
        std::vector<uint8_t> b(8 * 8 * 4, 0);
        for (size_t i = 0; i < b.size(); i += 4) {
            b[i + 2] = 255;
            b[i + 3] = 255;
        }
        return b;
    }();
    EXPECT_EQ(0u, renderer.RegisterImage(8, 8, blue)) << "no device yet";
    renderer.AttachDevice(target.device, target.context);
    EXPECT_EQ(0u, renderer.RegisterImage(0, 10, blue));
    EXPECT_EQ(0u, renderer.RegisterImage(8, -1, blue));
    EXPECT_EQ(0u, renderer.RegisterImage(8, 9, blue)) << "short buffer";
    EXPECT_EQ(0u, renderer.RegisterImage(20000, 1, std::vector<uint8_t>(20000 * 4)));
    const uintptr_t first = renderer.RegisterImage(8, 8, blue);
    ASSERT_NE(0u, first);
    EXPECT_TRUE(renderer.HasImage(first));
    auto drawImage = [&](uintptr_t handle) {
        target.Frame(renderer, [handle] {
            const ImVec2 white = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
            Foreground()->AddImage(reinterpret_cast<ImTextureID>(handle), ImVec2(0, 0),
                                   ImVec2(16, 16), white, white);
        });
        return Target::At(target.Read(), 8, 8);
    };
    Pixel p = drawImage(first);
    EXPECT_EQ(0, p.r);
    EXPECT_EQ(255, p.b);

    const int32_t generation = renderer.ImageGeneration();
    renderer.DetachDevice();
    EXPECT_EQ(generation + 1, renderer.ImageGeneration());
    EXPECT_FALSE(renderer.HasImage(first));
    renderer.DetachDevice();
    EXPECT_EQ(generation + 1, renderer.ImageGeneration()) << "detached twice";

    renderer.AttachDevice(target.device, target.context);
    const uintptr_t second = renderer.RegisterImage(8, 8, blue);
    EXPECT_NE(first, second);
    p = drawImage(first);
    EXPECT_EQ(255, p.r) << "stale handle: the font texture's white pixel";
    EXPECT_EQ(255, p.b);
    EXPECT_EQ(255, p.g);
    renderer.ReleaseImage(second);
    renderer.ReleaseImage(second);
    renderer.ReleaseImage(12345);
    EXPECT_FALSE(renderer.HasImage(second));
}

TEST(Renderer, ReleaseRules) {
    ImGuiContext* other = ImGui::CreateContext();
    auto renderer = std::make_unique<ImGuiRenderer>(1.0f, NoFonts());
    ImGuiContext* own = renderer->Context();
    EXPECT_TRUE(ImGuiRenderer::IsLive(own));
    ImGui::SetCurrentContext(other);
    renderer->Release();
    EXPECT_EQ(other, ImGui::GetCurrentContext()) << "the caller's context stays current";
    EXPECT_FALSE(ImGuiRenderer::IsLive(own));
    renderer->Release();
    Target target;
    EXPECT_THROW(renderer->AttachDevice(target.device, target.context), ObjectClosedException);
    EXPECT_THROW(renderer->SetScale(2), ObjectClosedException);
    EXPECT_THROW(renderer->RecoverFrame(), ObjectClosedException);
    ImGui::DestroyContext(other);

    ImGuiRenderer current(1.0f, NoFonts());
    ImGui::SetCurrentContext(current.Context());
    current.Release();
    EXPECT_EQ(nullptr, ImGui::GetCurrentContext());
}

// A lost device: attaching throws with the loss code and leaves the renderer detached; a frame
// on a device lost after attaching throws from RenderPrepared; a healthy device takes over.
TEST(Renderer, LostDevicesThrowTheirCode) {
    ImGuiRenderer renderer(1.0f, NoFonts());
    Target lost;
    lost.device->InjectLoss(gpu::DXGI_ERROR_DEVICE_REMOVED);
    try {
        renderer.AttachDevice(lost.device, lost.context);
        FAIL() << "attached to a lost device";
    } catch (const ComError& e) {
        EXPECT_EQ(gpu::DXGI_ERROR_DEVICE_REMOVED, e.Code());
    }
    EXPECT_FALSE(renderer.IsAttached());

    Target later;
    renderer.AttachDevice(later.device, later.context);
    later.device->InjectLoss(gpu::DXGI_ERROR_DEVICE_HUNG);
    renderer.Prepare(kSide, kSide, 0.016f, [] {
        Foreground()->AddRectFilled(ImVec2(0, 0), ImVec2(8, 8), IM_COL32_WHITE);
    });
    EXPECT_THROW(renderer.RenderPrepared(kSide, kSide), ComError);

    Target healthy;
    renderer.AttachDevice(healthy.device, healthy.context);
    healthy.Frame(renderer, [] {
        Foreground()->AddRectFilled(ImVec2(0, 0), ImVec2(8, 8), IM_COL32(0, 255, 0, 255));
    });
    EXPECT_EQ(255, Target::At(healthy.Read(), 4, 4).g);
}

// The start-up work builds the first renderer on a pool thread; the UI thread then attaches and
// draws with it.
TEST(Renderer, BuiltOnAPoolThreadDrawsOnThisThread) {
    auto task =
        ThreadPool::Shared().Run([] { return std::make_shared<ImGuiRenderer>(1.0f, NoFonts()); });
    std::shared_ptr<ImGuiRenderer> renderer = task.Get();
    Target target;
    renderer->AttachDevice(target.device, target.context);
    target.Frame(*renderer, [] {
        Foreground()->AddRectFilled(ImVec2(0, 0), ImVec2(8, 8), IM_COL32(0, 255, 0, 255));
    });
    EXPECT_EQ(255, Target::At(target.Read(), 4, 4).g);
}

TEST(Renderer, DebugIdsOnlyForExactlyOne) {
    EXPECT_TRUE(ImGuiRenderer::DebugIdsWanted("1"));
    for (const char* v : {"true", "01", "", "1 ", "yes"})
        EXPECT_FALSE(ImGuiRenderer::DebugIdsWanted(v)) << v;
    EXPECT_FALSE(ImGuiRenderer::DebugIdsWanted(nullptr));
    // Read from the environment when the renderer is built.
    const test::ScopedEnv ids("LUMORA_DEBUG_IDS", "1");
    EXPECT_TRUE(ImGuiRenderer(1.0f, NoFonts()).DebugIds());
    ids.Set("true");
    EXPECT_FALSE(ImGuiRenderer(1.0f, NoFonts()).DebugIds());
    ids.Set(nullptr);
    EXPECT_FALSE(ImGuiRenderer(1.0f, NoFonts()).DebugIds());
}

}  // namespace
}  // namespace lumora::rendertest

namespace lumora::rendertest {
namespace {

namespace fs = std::filesystem;

// Every face the program would pick on this machine passes the font check: the check must not
// turn good fonts away.
TEST(RendererFonts, InstalledFacesPassTheCheck) {
    const auto finder = FontFinder::System();
    int found = 0;
    for (const auto& path : finder->FindAll(
             {"JetBrainsMono-Regular.ttf", "DejaVuSansMono.ttf", "JetBrainsMono-Medium.ttf",
              "JetBrainsMono-SemiBold.ttf", "IBMPlexSans-Regular.ttf", "DejaVuSans.ttf"})) {
        EXPECT_TRUE(LoadCheckedFont(path)) << path;
        ++found;
    }
    if (found == 0) GTEST_SKIP() << "no font package installed";
}

// With the program's fonts: each face at its em-corrected size for the scale, the heading larger
// than the strong face, and the sans face able to draw the mono face's glyphs it lacks.
TEST(RendererFonts, FacesAtTheirSizes) {
    const auto finder = FontFinder::System();
    const auto mono = finder->FindAll({"JetBrainsMono-Regular.ttf", "DejaVuSansMono.ttf"});
    const auto sans = finder->FindAll({"IBMPlexSans-Regular.ttf", "DejaVuSans.ttf"});
    if (mono.empty() || sans.empty()) GTEST_SKIP() << "font packages missing";
    ImGuiRenderer renderer(1.5f);
    const UiFonts::Faces& faces = UiFonts::For(renderer.Context());
    EXPECT_EQ(ImGuiRenderer::PixelSize(FontHeightForEm(mono[0], 13), 1.5f), faces.Mono->FontSize);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], faces.Mono) << "the default font";
    EXPECT_NE(faces.Mono, faces.Sans);
    EXPECT_GT(faces.Heading->FontSize, faces.Strong->FontSize);
    EXPECT_EQ(1.0f, ImGui::GetIO().FontGlobalScale);
    const std::string name = sans[0].substr(sans[0].rfind('/') + 1);
    EXPECT_NE(std::string::npos, faces.Description.find(name)) << faces.Description;
    // Box drawing: in every mono candidate; the sans face gets it from the mono face if need be.
    EXPECT_NE(nullptr, faces.Sans->FindGlyphNoFallback(0x2502));
}

// A damaged preferred face is passed over for the next candidate, and with no usable mono face
// at all the built-in font draws; a folder named like a font is no font. Nothing aborts.
TEST(RendererFonts, DamagedAndNonRegularFontsFallBack) {
    const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!fs::exists(mono) || !fs::exists(sans)) GTEST_SKIP() << "fonts-dejavu-core missing";
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("damaged-fonts-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "IBMPlexSans-Regular.ttf");  // a folder
    {
        std::ifstream in(mono, std::ios::binary);
        std::vector<char> bytes(4000);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(dir / "JetBrainsMono-Regular.ttf", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fs::copy_file(sans, dir / "DejaVuSans.ttf");
    {
        ImGuiRenderer renderer(
            1.0f, std::make_shared<const FontFinder>(std::vector<std::string>{dir.string()}));
        EXPECT_EQ("ImGui default \xC2\xB7 DejaVuSans.ttf",
                  UiFonts::For(renderer.Context()).Description);
        Target target;
        renderer.AttachDevice(target.device, target.context);
        target.Frame(renderer, [] {
            Foreground()->AddText(ImVec2(2, 2), IM_COL32_WHITE, "HWM#");
            ImGui::PushFont(UiFonts::Current().Sans);
            Foreground()->AddText(ImVec2(2, 30), IM_COL32_WHITE, "HWM#");
            ImGui::PopFont();
        });
        const auto px = target.Read();
        EXPECT_GT(Target::Lit(px, 0, 0, kSide, 20), 10);
        EXPECT_GT(Target::Lit(px, 0, 28, kSide, 50), 10);
    }
    fs::copy_file(mono, dir / "DejaVuSansMono.ttf");
    ImGuiRenderer next(1.0f,
                       std::make_shared<const FontFinder>(std::vector<std::string>{dir.string()}));
    EXPECT_EQ("DejaVuSansMono.ttf \xC2\xB7 DejaVuSans.ttf",
              UiFonts::For(next.Context()).Description);
    EXPECT_EQ(1.0f, ImGui::GetIO().FontGlobalScale);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lumora::rendertest
