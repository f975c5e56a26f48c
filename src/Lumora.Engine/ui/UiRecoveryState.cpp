#include "ui/UiRecoveryState.h"

#include <imgui_internal.h>

#include "common/Errors.h"

namespace lumora {

struct UiRecoveryState::Checkpoint {
    int FontStack = 0;
    int ItemFlagsStack = 0;
    int DisabledStack = 0;
};

namespace {

// The stacks that Dear ImGui 1.86's own window recovery does not unwind, down to the given
// sizes. Disabled blocks first: each one also pushed an item flag.
void PopRemainder(int fonts, int itemFlags, int disabled) {
    ImGuiContext& g = *GImGui;
    while (g.DisabledStackSize > disabled && g.DisabledStackSize > 0)
        ImGui::EndDisabled();
    while (g.ItemFlagsStack.Size > itemFlags && g.ItemFlagsStack.Size > 1)
        ImGui::PopItemFlag();
    while (g.FontStack.Size > fonts && g.FontStack.Size > 0)
        ImGui::PopFont();
}

}  // namespace

UiRecoveryState::UiRecoveryState() = default;
UiRecoveryState::~UiRecoveryState() = default;

void UiRecoveryState::Store() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr || !context->WithinFrameScope || context->CurrentWindow == nullptr)
        throw InvalidOperationError("Capture UI recovery inside a frame.");
    if (ImGui::GetCurrentTable() != nullptr)
        throw InvalidOperationError("Capture UI recovery outside a table.");
    if (!checkpoint_) checkpoint_ = std::make_unique<Checkpoint>();
    context_ = context;
    checkpoint_->FontStack = context->FontStack.Size;
    checkpoint_->ItemFlagsStack = context->ItemFlagsStack.Size;
    checkpoint_->DisabledStack = context->DisabledStackSize;
}

void UiRecoveryState::Recover() {
    if (!checkpoint_ || context_ == nullptr) return;
    ImGui::SetCurrentContext(context_);
    ImGuiContext& g = *context_;
    if (!g.WithinFrameScope) return;
    for (;;) {
        ImGuiWindow* window = g.CurrentWindow;
        ImGuiTable* table = g.CurrentTable;
        if (table != nullptr && (table->InnerWindow == window || table->OuterWindow == window)) {
            // EndTable insists on finding its own ID on top of the window's ID stack.
            const ImGuiID own = table->ID + table->InstanceCurrent;
            while (window->IDStack.Size > 1 && window->IDStack.back() != own)
                ImGui::PopID();
            ImGui::EndTable();
            continue;
        }
        if (g.CurrentWindowStack.Size <= 1) break;
        const ImGuiStackSizes& begin = g.CurrentWindowStack.back().StackSizesOnBegin;
        PopRemainder(begin.SizeOfFontStack, begin.SizeOfItemFlagsStack, begin.SizeOfDisabledStack);
        ImGui::ErrorCheckEndWindowRecover(nullptr);
        if (window->Flags & ImGuiWindowFlags_ChildWindow)
            ImGui::EndChild();
        else
            ImGui::End();
    }
    // The frame's fallback window: its tab bars, trees, groups, IDs, colours and styles.
    ImGui::ErrorCheckEndFrameRecover(nullptr);
    PopRemainder(checkpoint_->FontStack, checkpoint_->ItemFlagsStack, checkpoint_->DisabledStack);
}

void UiRecoveryState::Release() {
    checkpoint_.reset();
    context_ = nullptr;
}

}  // namespace lumora
