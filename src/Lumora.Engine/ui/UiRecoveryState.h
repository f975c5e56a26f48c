// A checkpoint of one Dear ImGui context at the start of a frame, and the way back to it after
// the frame's drawing code failed half-way (windows, tables and pushed styles still open).
//
// The Dear ImGui build in use (1.86) has no recovery record of its own and keeps its asserts
// live: an unbalanced stack at the end of a frame aborts the process. Recover therefore unwinds
// everything the drawing code can have opened: tables first (with the IDs pushed inside them),
// then each window with the stacks it pushed (Dear ImGui's own window recovery, plus the font,
// item-flag and disabled stacks that 1.86's recovery leaves), and finally the frame's fallback
// window, back to the sizes stored at the checkpoint. A usage error that this cannot mend still
// aborts: that is a bug in the drawing code.
#pragma once

#include <imgui.h>

#include <memory>

namespace lumora {

class UiRecoveryState {
public:
    UiRecoveryState();
    ~UiRecoveryState();
    UiRecoveryState(const UiRecoveryState&) = delete;
    UiRecoveryState& operator=(const UiRecoveryState&) = delete;

    // Stores the current context's stack sizes and remembers the context. Inside a frame only.
    // Throws InvalidOperationError "Capture UI recovery outside a table." while a table is open
    // (ending it from a checkpoint would cut the table's own bookkeeping short), and when no
    // frame runs.
    void Store();
    // Makes the remembered context current and unwinds it to the checkpoint. Nothing without a
    // checkpoint or outside a frame.
    void Recover();
    // Forgets the checkpoint.
    void Release();
    bool HasCheckpoint() const { return checkpoint_ != nullptr; }

private:
    struct Checkpoint;
    std::unique_ptr<Checkpoint> checkpoint_;
    ImGuiContext* context_ = nullptr;
};

}  // namespace lumora
