// The edit model: an edit is described, never performed in place. An EditState holds an ordered
// list of shape and texture steps (EditStep) and one set of tonal and colour settings
// (Adjustments); EditEngine renders it onto a Raster. States, steps and adjustments are
// immutable values, so a state can be handed to a background render while the user edits on.
// EditHistory keeps the states passed through for undo and redo (UI thread only, no lock).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace lumora {

enum class StepKind : int32_t {
    Crop = 0,
    RotateRight = 1,
    RotateLeft = 2,
    Rotate180 = 3,
    FlipHorizontal = 4,
    FlipVertical = 5,
    Straighten = 6,
    Resize = 7,
    Canvas = 8,
    InvertChannels = 9,
    Swizzle = 10,
    ExtractChannel = 11,
    RemoveAlpha = 12,
    AlphaFromLuminance = 13,
    Premultiply = 14,
    Unpremultiply = 15,
    PadEdges = 16,
    NormalizeNormals = 17,
    RebuildNormalZ = 18,
};

// Float equality for value records: two NaNs are the same value (a record must equal itself,
// or a history would record the same state again and again).
inline bool SameFloat(float a, float b) {
    return a == b || (a != a && b != b);
}

// One step. Each kind reads only some fields (crop: X, Y, Width, Height; straighten: Angle;
// resize: Width, Height; canvas: X, Y, Width, Height, Color as 0xAARRGGBB; texture kinds: X or
// Color); the others are ignored but still take part in equality.
struct EditStep {
    StepKind Kind = StepKind::Crop;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    float Angle = 0;  // degrees, positive turns clockwise
    int32_t Color = 0;

    bool operator==(const EditStep& o) const {
        return Kind == o.Kind && X == o.X && Y == o.Y && Width == o.Width && Height == o.Height &&
               SameFloat(Angle, o.Angle) && Color == o.Color;
    }
};

// Tonal and colour settings. A default-constructed value is the neutral one; change fields of a
// copy (or use designated initialisers) to make another value. The engine accepts any value,
// non-finite ones included, and holds each within the range where it is defined.
struct Adjustments {
    float Exposure = 0;     // stops
    float Contrast = 0;     // -100..100 offered
    float Saturation = 0;   // -100..100 offered
    float Temperature = 0;  // positive warms
    float Tint = 0;         // positive towards magenta
    float Hue = 0;          // degrees
    float Gamma = 1;        // "Midtones": above 1 brightens
    int32_t BlackPoint = 0;
    int32_t WhitePoint = 255;
    float Sharpen = 0;        // percent
    float SharpenRadius = 1;  // pixels of the full-size picture
    float Blur = 0;           // standard deviation in pixels of the full-size picture
    bool Grayscale = false;
    bool Invert = false;

    // The shared neutral value.
    static const Adjustments& Neutral();

    // Every field neutral; SharpenRadius does not matter while Sharpen is 0.
    bool IsIdentity() const;
    // No neighbourhood work: each pixel is changed alone.
    bool ColorOnly() const { return Sharpen == 0 && Blur == 0; }

    bool operator==(const Adjustments& o) const;
};

class EditState {
public:
    EditState() = default;
    explicit EditState(std::vector<EditStep> ops, Adjustments adjust = {});

    // The steps in the order they are applied (empty when none).
    const std::vector<EditStep>& Ops() const;
    const Adjustments& Adjust() const { return adjust_; }
    bool IsEmpty() const { return Ops().empty() && adjust_.IsIdentity(); }

    // A new state: the same adjustments and this step appended to a copy of the steps.
    EditState With(const EditStep& step) const;
    // A copy with other adjustments; the steps are shared, not copied.
    EditState WithAdjust(const Adjustments& adjust) const;

    static const EditState& Empty();

    bool operator==(const EditState& o) const;

private:
    // Shared between states that have the same steps (a history of adjustment changes holds one
    // list); null stands for no steps.
    std::shared_ptr<const std::vector<EditStep>> ops_;
    Adjustments adjust_;
};

class EditHistory {
public:
    static constexpr size_t kMaxUndo = 100;

    const EditState& Current() const { return current_; }
    int32_t UndoCount() const { return static_cast<int32_t>(undo_.size()); }
    int32_t RedoCount() const { return static_cast<int32_t>(redo_.size()); }

    // Records a new current state; false, and nothing changes, when it equals Current.
    bool Push(const EditState& state);
    bool Undo();
    bool Redo();
    void Clear();

private:
    std::deque<EditState> undo_;   // oldest first
    std::vector<EditState> redo_;  // newest redo last
    EditState current_;
};

}  // namespace lumora
