// Geometry of a panel that did not change since the last frame, appended again instead of
// being laid out and drawn again. Text is the costly part of the interface pass (glyph lookup,
// word wrapping, one quad a glyph); the info panel and the histogram change only when their
// picture, rows, place or scale do, so they are drawn once and replayed until then.
//
// Only geometry that went into the draw list's current command is kept: a capture that started
// a command (another texture or clip rectangle, or a 16-bit index overflow) is not kept and the
// panel is simply drawn again next frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace lumora {

class DrawReplay {
public:
    // Appends the kept geometry and its layout size when `key` is the one it was captured
    // under; false when there is nothing to replay (then draw and capture).
    bool Replay(ImDrawList* list, uint64_t key) const;
    void BeginCapture(ImDrawList* list);
    // Keeps what was drawn since BeginCapture under `key`, with `size` for the layout.
    void EndCapture(ImDrawList* list, uint64_t key, ImVec2 size);
    void Clear() { valid_ = false; }
    ImVec2 Size() const { return size_; }

    // Folds bytes into a key of a panel's inputs.
    static uint64_t Mix(uint64_t hash, const void* data, size_t bytes);
    template <class T>
    static uint64_t Mix(uint64_t hash, const T& value) {
        return Mix(hash, &value, sizeof value);
    }
    static constexpr uint64_t kSeed = 14695981039346656037ull;

private:
    std::vector<ImDrawVert> vertices_;
    // As they stood in the draw list, numbered from base_: a panel's window starts its draw
    // list afresh every frame, so its replay nearly always lands on the same base and the
    // indices are copied whole instead of renumbered one by one.
    std::vector<ImDrawIdx> indices_;
    unsigned int base_ = 0;
    ImVec2 size_{0, 0};
    uint64_t key_ = 0;
    bool valid_ = false;
    // The capture's start in the draw list.
    int commands_ = 0;
    int firstVertex_ = 0;
    int firstIndex_ = 0;
    unsigned int firstVertexIndex_ = 0;
};

}  // namespace lumora
