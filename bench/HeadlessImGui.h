// A Dear ImGui context without a GPU for the interface benchmarks: the default font atlas built
// in memory, a display of the given size, 60 frames a second, no settings file, the kit at scale 1.
#pragma once

#include <imgui.h>

#include "ui/UiKit.h"

namespace lumora_bench {

inline ImGuiContext* HeadlessImGui(float width, float height) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    lumora::UiKit::SetScale(1.0f);
    return context;
}

}  // namespace lumora_bench
