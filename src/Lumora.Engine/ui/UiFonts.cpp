#include "ui/UiFonts.h"

#include "ui/PerContext.h"

namespace lumora {

namespace {

ui::PerContext<UiFonts::Faces>& Table() {
    static ui::PerContext<UiFonts::Faces> table;
    return table;
}

}  // namespace

UiFonts::Faces& UiFonts::Current() {
    return Table().Get(ImGui::GetCurrentContext());
}

UiFonts::Faces& UiFonts::For(ImGuiContext* context) {
    return Table().Get(context);
}

void UiFonts::ForgetContext(ImGuiContext* context) {
    Table().Forget(context);
}

void UiFonts::Push(ImFont* face) {
    ImGui::PushFont(face != nullptr ? face : ImGui::GetFont());
}

void UiFonts::Pop() {
    ImGui::PopFont();
}

}  // namespace lumora
