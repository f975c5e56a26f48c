// The edit column at the right of a viewer window while its edit mode is on: the colour and tone
// adjustments under five tabs (Light, Color, Detail, Shape, Texture), buttons that add shape and
// texture steps, undo, redo and reset, and the footer with the unedited view, Save as and Close.
// The panel owns no picture and runs no edit: every effect is a callback that the window's edit
// mode sets, and the window tells it the picture size, undo state, busy state and whether a crop
// is being placed through plain members before each frame. Every callback is a no-op until set.
// The rules behind the controls are small static functions, so they can be checked without
// drawing. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "edit/EditModel.h"
#include "export/ExportOptions.h"
#include "export/ImageExporter.h"

namespace lumora {

class EditPanel {
public:
    enum TabIndex : int32_t { Light = 0, Color = 1, Detail = 2, Shape = 3, Texture = 4 };
    static constexpr int32_t kMaxSide = 32768;
    // Angles smaller than this are a slip of the mouse, not a straightening.
    static constexpr float kMinStraighten = 0.05f;

    // [SECTION] State
    bool IsOpen = false;
    int32_t Tab = Light;
    ::lumora::Adjustments Adjustments;
    int32_t Aspect = 0;  // 0 Free, 1 Original, 2 1:1, 3 4:3, 4 3:2, 5 16:9
    float StraightenAngle = 0;
    int32_t ResizeWidth = 0;
    int32_t ResizeHeight = 0;
    bool KeepShape = true;
    int32_t CanvasWidth = 0;
    int32_t CanvasHeight = 0;
    int32_t Fill = 0;                            // 0 Clear, 1 Black, 2 White
    std::array<int32_t, 4> Swizzle{0, 1, 2, 3};  // ChannelSource of output R, G, B, A
    int32_t PadPixels = 8;
    bool ShowOriginal = false;

    // Set by the window before each frame.
    int32_t PictureWidth = 0;
    int32_t PictureHeight = 0;
    bool CanUndo = false;
    bool CanRedo = false;
    bool HasChanges = false;
    bool Busy = false;
    bool CropActive = false;

    // [SECTION] Callbacks
    std::function<void()> Changed;
    std::function<void()> Committed;
    std::function<void()> Undo;
    std::function<void()> Redo;
    std::function<void()> Reset;
    std::function<void()> AutoLevels;
    std::function<void(const EditStep&)> AddStep;
    std::function<void()> OpenPack;
    std::function<void()> StartCrop;
    std::function<void()> ApplyCrop;
    std::function<void()> CancelCrop;
    std::function<void()> AspectChanged;
    std::function<void()> SaveAs;
    std::function<void()> ShowOriginalChanged;
    std::function<void(bool discard)> Close;

    // [SECTION] Interface
    // Opens the panel: the tab held within 0..4, the straighten angle back to 0, and the resize
    // and canvas fields seeded again from the picture size on the next Shape frame.
    void Open();
    // The crop tool's constraint: 0 for Free, the picture's ratio for Original (0 without a
    // picture), else 1, 4/3, 1.5 or 16/9.
    float AspectRatio() const;
    // Keys arrive as virtual-key codes. Esc cancels a crop or closes (discard false); Enter
    // applies a crop; Ctrl+Z undoes; Ctrl+Y and Ctrl+Shift+Z redo. False for everything else,
    // and for every key while closed, so it goes on to the window.
    bool OnKey(int32_t virtualKey, bool ctrl, bool shift);
    // Draws the panel against `right`, from `top` down to `bottom` (at least 200 s high).
    void Draw(float top, float bottom, float right);

    // [SECTION] Rules
    static float AspectRatioOf(int32_t aspect, int32_t pictureWidth, int32_t pictureHeight);
    // The black point stays below the white point: min(value, WhitePoint - 1), and the white
    // point above it: max(value, BlackPoint + 1).
    static ::lumora::Adjustments WithBlackPoint(const ::lumora::Adjustments& a, int32_t value);
    static ::lumora::Adjustments WithWhitePoint(const ::lumora::Adjustments& a, int32_t value);
    // Keep-shape resize after the width (or the height) was typed: the typed side held within
    // 1..kMaxSide first, the other computed from the picture's shape in 64 bits, rounded, and
    // held within 1..kMaxSide too (a typed 999999 on a tall picture must not overflow into a
    // negative side). Without a picture of positive size the shape is not kept and both sides
    // are only held within the limits.
    static PlannedSize KeepShapeFromWidth(int32_t width, int32_t height, int32_t pictureWidth,
                                          int32_t pictureHeight);
    static PlannedSize KeepShapeFromHeight(int32_t width, int32_t height, int32_t pictureWidth,
                                           int32_t pictureHeight);
    static int32_t ClampSide(int32_t side);
    // The step for the typed size, or none when it is the picture's size or there is no picture.
    static std::optional<EditStep> ResizeStep(int32_t width, int32_t height, int32_t pictureWidth,
                                              int32_t pictureHeight);
    // The canvas step: the old picture centred (offsets truncated toward zero, negative when the
    // canvas is smaller), filled clear, opaque black or opaque white. None when the size is the
    // picture's or there is no picture.
    static std::optional<EditStep> CanvasStep(int32_t width, int32_t height, int32_t pictureWidth,
                                              int32_t pictureHeight, int32_t fill);
    // 0 for Clear, 0xFF000000 for Black, 0xFFFFFFFF for White (0xAARRGGBB); other fills clear.
    static int32_t FillColor(int32_t fill);
    // Four 4-bit ChannelSource values, R's in the lowest bits; choices held within 0..6.
    static int32_t SwizzleCode(const std::array<int32_t, 4>& sources);
    // A straighten step for angles of at least kMinStraighten degrees either way, else none.
    static std::optional<EditStep> StraightenStep(float angle);
    static PlannedSize PowerOfTwoSize(int32_t width, int32_t height, PowerOfTwoRounding rounding);
    // "1000x600 becomes 1024x512" while a button is hovered, else "Now 1000x600".
    static std::string PowerOfTwoLine(int32_t width, int32_t height,
                                      std::optional<PlannedSize> hovered);

private:
    void Raise(const std::function<void()>& callback) const;
    void Step(const EditStep& step) const;
    void Step(StepKind kind, int32_t x = 0, int32_t color = 0) const;
    void SetAdjustments(const ::lumora::Adjustments& next);

    void DrawContent();
    void DrawHeader();
    void DrawFooter();
    void DrawLight();
    void DrawColor();
    void DrawDetail();
    void DrawShape();
    void DrawResize();
    void DrawCanvas();
    void DrawTexture();
    void DrawSwizzle();
    void DrawPowerOfTwo();
    // The label of a slider row and the next item's width (`width` at scale 1, from 96 s).
    static void SliderRow(const char* label, float width);
    // A slider row: label, slider from 96 s, right click back to `reset`.
    void Slider(const char* id, const char* label, float value, float min, float max,
                const char* format, float reset,
                ::lumora::Adjustments (*set)(const ::lumora::Adjustments&, float));
    void IntSlider(const char* id, const char* label, int32_t value, int32_t min, int32_t max,
                   int32_t reset,
                   ::lumora::Adjustments (*set)(const ::lumora::Adjustments&, int32_t));
    void Switch(const char* label, bool ::lumora::Adjustments::*member);

    // The picture size the resize and canvas fields were filled from; (0, 0) after Open.
    int32_t seededWidth_ = 0;
    int32_t seededHeight_ = 0;
};

}  // namespace lumora
