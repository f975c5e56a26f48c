// The font faces of each Dear ImGui context. The renderer fills them while it builds its
// content for a scale; the kit only reads them. A face that is not there (no font file found,
// or a context the renderer has not built yet) falls back to the current font.
#pragma once

#include <imgui.h>

#include <string>

namespace lumora {

class UiFonts {
public:
    struct Faces {
        // What was loaded, for the about box and error reports.
        std::string Description;
        ImFont* Sans = nullptr;
        ImFont* Strong = nullptr;
        ImFont* Heading = nullptr;
        ImFont* Mono = nullptr;
    };

    // The faces of the current context, made empty when it has none. Without a current context
    // this is a record of its own that nobody fills, so callers fall back to the current font.
    static Faces& Current();
    // The faces of a given context (the renderer fills them before making it current).
    static Faces& For(ImGuiContext* context);

    static void ForgetContext(ImGuiContext* context);

    // Pushes `face`, or the current font when it is missing, so every push pairs with a pop.
    static void Push(ImFont* face);
    static void Pop();
};

}  // namespace lumora
