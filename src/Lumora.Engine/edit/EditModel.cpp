#include "edit/EditModel.h"

#include <utility>

namespace lumora {

const Adjustments& Adjustments::Neutral() {
    static const Adjustments neutral{};
    return neutral;
}

bool Adjustments::operator==(const Adjustments& o) const {
    return SameFloat(Exposure, o.Exposure) && SameFloat(Contrast, o.Contrast) &&
           SameFloat(Saturation, o.Saturation) && SameFloat(Temperature, o.Temperature) &&
           SameFloat(Tint, o.Tint) && SameFloat(Hue, o.Hue) && SameFloat(Gamma, o.Gamma) &&
           BlackPoint == o.BlackPoint && WhitePoint == o.WhitePoint &&
           SameFloat(Sharpen, o.Sharpen) && SameFloat(SharpenRadius, o.SharpenRadius) &&
           SameFloat(Blur, o.Blur) && Grayscale == o.Grayscale && Invert == o.Invert;
}

bool Adjustments::IsIdentity() const {
    if (this == &Neutral()) return true;
    Adjustments radiusFree = *this;
    radiusFree.SharpenRadius = Neutral().SharpenRadius;
    return radiusFree == Neutral();
}

EditState::EditState(std::vector<EditStep> ops, Adjustments adjust)
    : ops_(ops.empty() ? nullptr : std::make_shared<const std::vector<EditStep>>(std::move(ops))),
      adjust_(adjust) {}

const std::vector<EditStep>& EditState::Ops() const {
    static const std::vector<EditStep> none;
    return ops_ ? *ops_ : none;
}

EditState EditState::With(const EditStep& step) const {
    std::vector<EditStep> ops = Ops();
    ops.push_back(step);
    return EditState(std::move(ops), adjust_);
}

EditState EditState::WithAdjust(const Adjustments& adjust) const {
    EditState copy = *this;
    copy.adjust_ = adjust;
    return copy;
}

const EditState& EditState::Empty() {
    static const EditState empty{};
    return empty;
}

bool EditState::operator==(const EditState& o) const {
    return adjust_ == o.adjust_ && (ops_ == o.ops_ || Ops() == o.Ops());
}

bool EditHistory::Push(const EditState& state) {
    if (state == current_) return false;
    undo_.push_back(current_);
    if (undo_.size() > kMaxUndo) undo_.pop_front();
    current_ = state;
    redo_.clear();
    return true;
}

bool EditHistory::Undo() {
    if (undo_.empty()) return false;
    redo_.push_back(std::move(current_));
    current_ = std::move(undo_.back());
    undo_.pop_back();
    return true;
}

bool EditHistory::Redo() {
    if (redo_.empty()) return false;
    undo_.push_back(std::move(current_));
    current_ = std::move(redo_.back());
    redo_.pop_back();
    return true;
}

void EditHistory::Clear() {
    undo_.clear();
    redo_.clear();
    current_ = EditState::Empty();
}

}  // namespace lumora
