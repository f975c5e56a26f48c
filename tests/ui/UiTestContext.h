// A Dear ImGui context without a GPU for the kit's tests: the default font atlas is built in
// memory, frames run with a synthetic mouse, and what a call drew is read back from the window's
// draw list. Anti-aliasing is off so every rectangle and line segment is one plain quad whose
// corners can be compared exactly.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/UiKit.h"

namespace lumora::uitest {

struct Quad {
    ImVec2 V[4];
    ImU32 Colour = 0;
    bool Textured = false;  // a glyph, not a filled shape

    // For a filled rectangle (corner order min, (max.x, min.y), max, (min.x, max.y)).
    ImVec2 Min() const { return V[0]; }
    ImVec2 Max() const { return V[2]; }
    // For a line segment stroked without anti-aliasing: its two end points and thickness.
    ImVec2 From() const { return ImVec2((V[0].x + V[3].x) / 2, (V[0].y + V[3].y) / 2); }
    ImVec2 To() const { return ImVec2((V[1].x + V[2].x) / 2, (V[1].y + V[2].y) / 2); }
    float Thickness() const { return std::hypot(V[0].x - V[3].x, V[0].y - V[3].y); }
};

// The quads drawn into `drawList` from index `firstIndex` on; triangles that are not half of a
// quad are skipped.
inline std::vector<Quad> QuadsSince(const ImDrawList* drawList, int firstIndex) {
    std::vector<Quad> quads;
    const auto& idx = drawList->IdxBuffer;
    const auto& vtx = drawList->VtxBuffer;
    const ImVec2 white = drawList->_Data->TexUvWhitePixel;
    int i = firstIndex;
    while (i + 2 < idx.Size) {
        const unsigned b = idx[i];
        if (i + 5 < idx.Size && idx[i + 1] == b + 1 && idx[i + 2] == b + 2 && idx[i + 3] == b &&
            idx[i + 4] == b + 2 && idx[i + 5] == b + 3) {
            Quad q;
            for (int k = 0; k < 4; ++k)
                q.V[k] = vtx[static_cast<int>(b) + k].pos;
            q.Colour = vtx[static_cast<int>(b)].col;
            const ImVec2 uv = vtx[static_cast<int>(b)].uv;
            q.Textured = uv.x != white.x || uv.y != white.y;
            quads.push_back(q);
            i += 6;
        } else {
            i += 3;
        }
    }
    return quads;
}

inline std::vector<Quad> Untextured(const std::vector<Quad>& quads) {
    std::vector<Quad> out;
    for (const Quad& q : quads) {
        if (!q.Textured) out.push_back(q);
    }
    return out;
}

class UiContext {
public:
    explicit UiContext(ImVec2 display = ImVec2(800, 600), float scale = 1.0f) {
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        UiKit::SetScale(scale);
        ImGui::GetStyle().AntiAliasedLines = false;
        ImGui::GetStyle().AntiAliasedFill = false;
    }
    ~UiContext() {
        UiKit::ForgetContext(context_);
        ImGui::DestroyContext(context_);
        UiKit::SetScale(1.0f);
    }
    UiContext(const UiContext&) = delete;
    UiContext& operator=(const UiContext&) = delete;

    ImGuiContext* Context() const { return context_; }

    // One frame. With `window`, the body runs inside a borderless full-display window "test"
    // at (0, 0) and the draw list of that window is where Draws are read.
    void Frame(const std::function<void()>& body, ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX),
               bool down = false, bool window = true) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        if (window) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(io.DisplaySize);
            ImGui::Begin("test", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove);
            body();
            ImGui::End();
        } else {
            body();
        }
        ImGui::Render();
    }

    // Press and release at a point (two frames, after one frame of hovering): the body's result
    // on the release frame is the click's.
    void Click(const std::function<void()>& body, ImVec2 at) {
        Frame(body, at, false);
        Frame(body, at, true);
        Frame(body, at, false);
    }

private:
    ImGuiContext* context_ = nullptr;
};

// Records item rectangles by name through the kit's recorder while alive.
class RectRecorder {
public:
    RectRecorder() {
        UiKit::SetRecorder([this](const std::string& name, ImVec2 min, ImVec2 max) {
            rects_[name] = {min, max};
        });
    }
    ~RectRecorder() { UiKit::SetRecorder(nullptr); }
    bool Has(const std::string& name) const { return rects_.count(name) != 0; }
    ImVec2 Centre(const std::string& name) const {
        const auto& r = rects_.at(name);
        return ImVec2((r.first.x + r.second.x) / 2, (r.first.y + r.second.y) / 2);
    }
    std::pair<ImVec2, ImVec2> Rect(const std::string& name) const { return rects_.at(name); }
    void Clear() { rects_.clear(); }

private:
    std::map<std::string, std::pair<ImVec2, ImVec2>> rects_;
};

}  // namespace lumora::uitest
