// The filmstrip along the bottom of the picture area, and the thumbnail textures the strip and
// the grid draw: each path is uploaded once per renderer device and reused; a device change
// forgets them (the detach already freed them), and leaving both views frees them at once.
//
// Sections: Commands, Layout, Drawing, Textures
#include <imgui.h>
#include <algorithm>
#include <cmath>

#include "browse/ImageSession.h"
#include "browse/ThumbnailStore.h"
#include "browse/ThumbnailTextures.h"
#include "frame/IAppHost.h"
#include "panels/GridView.h"
#include "ui/Bevel.h"
#include "ui/ImGuiRenderer.h"
#include "ui/UiKit.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

// Nearest integer, halves to even (the default rounding mode).
float RoundEven(float v) {
    return std::nearbyint(v);
}

}  // namespace

// [SECTION] Commands

void ViewerFiles::RegisterFilmstripCommands() {
    Window.Commands.Add({
        .Id = "filmstrip",
        .Title = "Filmstrip",
        .Group = "Browse",
        .Keywords = "thumbnails strip neighbours bottom",
        .Keys = {{'S'}},
        .Action =
            [this] {
                FilmstripShown = !FilmstripShown;
                if (!FilmstripShown && !GridShown && Window.App.HasThumbnails())
                    Window.App.Thumbnails().Withdraw(&Window);
                Window.Wake(1);
            },
        .Enabled = [this] { return Window.Session && Window.Session->Count() > 1; },
    });
}

// [SECTION] Layout

float ViewerFiles::StripHeight() const {
    if (!FilmstripShown || GridShown || !Window.Session || Window.Session->Count() <= 1)
        return 0.0f;
    return RoundEven(88.0f * UiKit::Scale());
}

int32_t ViewerFiles::StripSlots(float clientWidth, float c, float g) {
    const float p = c + g;
    if (!(p > 0.0f)) return 1;
    const float slots = std::floor((clientWidth - g) / p);
    // Saturating: a huge or NaN width never overflows the cell count.
    if (!(slots >= 1.0f)) return 1;
    return slots >= 1.0e6f ? 1000000 : static_cast<int32_t>(slots);
}

ViewerFiles::StripRun ViewerFiles::StripRunFor(int32_t slots, int32_t index, int32_t files) {
    StripRun run;
    if (files <= 0 || index < 0) return run;
    const int32_t count = std::max(1, slots);
    run.First = std::clamp(index - count / 2, 0, std::max(0, files - count));
    run.Count = std::min(count, files - run.First);
    return run;
}

int32_t ViewerFiles::StripCellAt(PointF point) const {
    for (const StripCell& cell : StripCells)
        if (point.X >= cell.Min.X && point.X < cell.Max.X && point.Y >= cell.Min.Y &&
            point.Y < cell.Max.Y)
            return cell.Index;
    return -1;
}

// [SECTION] Drawing

void ViewerFiles::DrawFilmstrip() {
    StripCells.clear();
    const float h = StripHeight();
    if (h <= 0.0f || !Window.Session) return;
    const std::shared_ptr<const std::vector<std::string>> files = Window.Session->Files();
    const int32_t index = Window.Session->Index();
    if (!files || files->empty() || index < 0) return;
    const float s = UiKit::Scale();
    const float c = h - 12.0f * s, g = 6.0f * s, p = c + g;
    const float width = static_cast<float>(Window.ClientWidth);
    const StripRun run =
        StripRunFor(StripSlots(width, c, g), index, static_cast<int32_t>(files->size()));
    if (run.Count <= 0) return;

    ImGui::SetNextWindowPos(
        ImVec2(0, static_cast<float>(Window.ClientHeight) - Window.Look->ProbeHeight() - h));
    ImGui::SetNextWindowSize(ImVec2(width, h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin("##filmstrip", nullptr, flags);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const bool stripHovered = ImGui::IsWindowHovered();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const float x0 = origin.x + RoundEven((width - (static_cast<float>(run.Count) * p - g)) * 0.5f);
    ThumbnailStore& store = Window.App.Thumbnails();
    std::vector<std::string> wish;
    wish.reserve(static_cast<size_t>(run.Count));
    const float inner = c - 6.0f * s;
    for (int32_t i = 0; i < run.Count; ++i) {
        const int32_t fileIndex = run.First + i;
        const std::string& path = (*files)[static_cast<size_t>(fileIndex)];
        wish.push_back(path);
        const ImVec2 min(x0 + static_cast<float>(i) * p, origin.y + 6.0f * s);
        const ImVec2 max(min.x + c, min.y + c);
        const bool current = fileIndex == index;
        const bool hovered = stripHovered && mouse.x >= min.x && mouse.x < max.x &&
                             mouse.y >= min.y && mouse.y < max.y;
        draw->AddRectFilled(min, max,
                            current   ? IM_COL32(35, 64, 95, 255)
                            : hovered ? IM_COL32(24, 29, 35, 255)
                                      : IM_COL32(10, 12, 15, 255));
        DecodedImagePtr thumbnail;
        if (store.Cache().TryGet(path, thumbnail) && thumbnail && thumbnail->Width() > 0 &&
            thumbnail->Height() > 0) {
            const float scale = std::min(inner / static_cast<float>(thumbnail->Width()),
                                         inner / static_cast<float>(thumbnail->Height()));
            const ImVec2 size(RoundEven(static_cast<float>(thumbnail->Width()) * scale),
                              RoundEven(static_cast<float>(thumbnail->Height()) * scale));
            const ImVec2 at(min.x + RoundEven((c - size.x) * 0.5f),
                            min.y + RoundEven((c - size.y) * 0.5f));
            if (const uintptr_t texture = ThumbnailTexture(path, thumbnail))
                draw->AddImage(reinterpret_cast<ImTextureID>(texture), at,
                               ImVec2(at.x + size.x, at.y + size.y));
        }
        Bevel::Draw(draw, min, max, current ? Relief::SoftSunken : Relief::SoftRaised);
        StripCells.push_back({fileIndex, PointF{min.x, min.y}, PointF{max.x, max.y}});
        if (hovered && clicked && !current) PendingStripMove = fileIndex - index;
    }
    store.Want(&Window, std::move(wish));
    Bevel::Window(Relief::SoftRaised);
    ImGui::End();
    ImGui::PopStyleVar();
}

// [SECTION] Textures

uintptr_t ViewerFiles::ThumbnailTexture(const std::string& path, const DecodedImagePtr& thumbnail) {
    if (!Window.Renderer || !thumbnail) return 0;
    if (!Textures)
        Textures = std::make_unique<ThumbnailTextures>(
            [renderer =
                 std::weak_ptr<ImGuiRenderer>(Window.Renderer)](ThumbnailTextures::Handle id) {
                if (const std::shared_ptr<ImGuiRenderer> live = renderer.lock())
                    live->ReleaseImage(static_cast<uintptr_t>(id));
            },
            ThumbnailCap);
    if (TextureGeneration != Window.Renderer->ImageGeneration()) {
        // A detach already released every texture of the renderer: releasing them again could
        // only miss, so the entries are forgotten.
        Textures->Clear();
        TextureGeneration = Window.Renderer->ImageGeneration();
    }
    ThumbnailTextures::Handle found = 0;
    if (Textures->TryGet(path, found)) return static_cast<uintptr_t>(found);
    const uintptr_t id = Window.Renderer->RegisterImage(thumbnail->Width(), thumbnail->Height(),
                                                        thumbnail->Pixels());
    if (id != 0) Textures->Add(path, id);
    return id;
}

void ViewerFiles::UpdateThumbnailUse() {
    const bool uses = GridShown || FilmstripShown;
    if (uses == ThumbnailsInUse) return;
    ThumbnailsInUse = uses;
    if (!uses) {
        if (Textures) Textures->ReleaseAll();
        if (Window.App.HasThumbnails()) Window.App.Thumbnails().Withdraw(&Window);
    }
    Window.App.Rebalance();
}

}  // namespace lumora
