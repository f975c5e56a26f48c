// The program's own controls on top of Dear ImGui: icon buttons, segmented controls, drop-down
// choices and the field they show, tooltips with a hover marker, separators, row text and text
// fitting with an ellipsis, all in the look of Palette and Bevel and sized to a 22-pixel row at
// scale 1. Everything here runs on the UI thread inside a Dear ImGui frame, except the pure
// rules (Literal, FaceOf, Sunken, Face, ChannelColor), which need no context.
//
// Every push inside a control is paired with its pop on all paths, exceptions included: Dear
// ImGui aborts the process on an unbalanced stack.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/Bevel.h"
#include "ui/UiIcon.h"

namespace lumora {

class UiKit {
public:
    // [SECTION] Scale
    // The process-wide UI scale s: each window sets its own before it handles a message or draws.
    // A non-finite scale counts as 1; the value is held within 0.75..4 and passed to Bevel.
    static void SetScale(float scale);
    static float Scale();

    // [SECTION] Text
    // Every "%" doubled, so Dear ImGui's formatted-text calls draw the text literally.
    static std::string Literal(std::string_view text);
    // The text cut to `width` (current font) with "…" at the end or the start. Cuts fall between
    // whole UTF-8 code points as Dear ImGui reads them, never inside one.
    static std::string Fit(std::string_view text, float width);
    static std::string FitStart(std::string_view text, float width);
    // A tooltip for the last item: while it is hovered a small marker shows at its top-left
    // corner, and the tooltip opens when the pointer is within 8 s of the marker.
    static void Tip(std::string_view text, std::string_view detail = {});
    // Text vertically centred in a row of `rowHeight` (TextBody by default, times the style
    // alpha); reserves max(1, text width) x rowHeight.
    static void RowText(std::string_view text, float rowHeight,
                        std::optional<ImVec4> colour = std::nullopt);

    // [SECTION] Faces and reliefs
    // 2 WindowBack (pressed or on), 1 FaceHover, anything else FaceIdle.
    static ImVec4 Face(int32_t state);
    // 0 when disabled; else 2 when pressed or on; else 1 when hovered; else 0.
    static int32_t FaceOf(bool enabled, bool hovered, bool pressed, bool on);
    // A button sinks when enabled and pressed or on; a disabled button never sinks.
    static bool Sunken(bool enabled, bool pressed, bool on);
    // The last item is held down with the pointer over it.
    static bool Pressed();
    static void ItemRelief(Relief relief);
    // Sunken while the last item is pressed, else raised; returns `clicked` unchanged.
    static bool Pushed(bool clicked);

    struct FrameBox {
        ImDrawList* DrawList = nullptr;
        ImVec2 Min;
        ImVec2 Max;
    };
    // The rectangle the next frame-height item takes at the cursor: (width x frame height).
    static FrameBox NextFrame(float width);
    // A Dear ImGui separator with an etched groove of width L below its line.
    static void Separator();

    // [SECTION] Controls
    // max(1, rnd(1.3 s)): the line thickness of icons.
    static float IconStroke();
    // A square icon button (side `size`, else rnd(22 s)); true when clicked while enabled.
    static bool IconButton(const std::string& id, UiIcon icon, std::string_view tip, bool enabled,
                           bool on, std::optional<float> size = std::nullopt, bool framed = true,
                           std::string_view detail = {});

    static float SegmentWidth(std::span<const std::string> labels);
    // A row of connected segments, the selected one pressed; returns the clicked index, else
    // `selected`. Tips, when given, need one per label (std::out_of_range otherwise, before
    // anything is drawn). An empty record name records nothing.
    static int32_t Segmented(const std::string& id, std::span<const std::string> labels,
                             int32_t selected,
                             std::optional<std::span<const std::string>> tips = std::nullopt,
                             bool enabled = true, std::string_view recordName = {});

    // The closed look of a drop-down: a sunken well with the text (cut at its start) and an
    // arrow box. True when clicked.
    static bool Field(const std::string& id, std::string_view text, float width,
                      std::optional<ImVec4> textColour = std::nullopt,
                      std::optional<ImVec4> swatch = std::nullopt, std::string_view tooltip = {});

    static float ChoiceWidth(std::string_view prefix, std::span<const std::string> labels);
    // A drop-down over `labels` with a dimmed detail per label; the popup is named id +
    // "-choice". Returns the chosen index, else `selected`. No labels, or fewer details than
    // labels, throw std::out_of_range before anything is drawn.
    static int32_t Choice(const std::string& id, std::string_view prefix,
                          std::span<const std::string> labels, int32_t selected,
                          std::span<const std::string> details, std::string_view recordName = {});

    // [SECTION] Recording
    // An observer of item rectangles (self-test and exercise runs place clicks with it). With
    // none installed, the normal case, Record does nothing.
    using Recorder = std::function<void(const std::string& name, ImVec2 min, ImVec2 max)>;
    static void SetRecorder(Recorder recorder);
    static void Record(std::string_view name);

    // [SECTION] Icons
    // Draws an icon centred on `centre` (rounded to whole pixels) in a glyph box of 2u pixels,
    // u = max(3, rnd(0.6 size)); odd-width lines sit on pixel centres. Unknown icons draw
    // nothing.
    static void DrawIcon(ImDrawList* drawList, UiIcon icon, ImVec2 centre, float size,
                         ImU32 colour);
    // Tints 1, 2, 3: the palette's Red, Green, Blue; 4: TextBright at 0.8 alpha; their alpha
    // times `alpha`. Any other tint returns `colour` unchanged.
    static ImU32 ChannelColor(uint8_t tint, ImU32 colour, float alpha);

    // Drops every per-context table of the kit (bevel line, base style, faces) for a context
    // whose renderer is released.
    static void ForgetContext(ImGuiContext* context);
};

}  // namespace lumora
