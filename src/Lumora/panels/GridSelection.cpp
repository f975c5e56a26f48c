#include "panels/GridSelection.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

namespace lumora {

namespace {

constexpr int32_t kWordBits = 64;

}  // namespace

// [SECTION] CellSet

void CellSet::Resize(int32_t n) {
    n = std::max(n, 0);
    const size_t words = (static_cast<size_t>(n) + kWordBits - 1) / kWordBits;
    words_.resize(words, 0);
    count_ = n;
    // Bits past the end of the last word are kept clear, so Size and equality need no mask.
    const int32_t tail = n % kWordBits;
    if (tail != 0) words_.back() &= (uint64_t{1} << tail) - 1;
}

void CellSet::Clear() {
    std::fill(words_.begin(), words_.end(), 0);
}

void CellSet::Fill() {
    AddRange(0, count_ - 1);
}

bool CellSet::Contains(int32_t index) const {
    if (index < 0 || index >= count_) return false;
    return (words_[static_cast<size_t>(index) / kWordBits] >> (index % kWordBits)) & 1u;
}

void CellSet::Add(int32_t index) {
    if (index < 0 || index >= count_) return;
    words_[static_cast<size_t>(index) / kWordBits] |= uint64_t{1} << (index % kWordBits);
}

void CellSet::Remove(int32_t index) {
    if (index < 0 || index >= count_) return;
    words_[static_cast<size_t>(index) / kWordBits] &= ~(uint64_t{1} << (index % kWordBits));
}

void CellSet::AddRange(int32_t first, int32_t last) {
    first = std::max(first, 0);
    last = std::min(last, count_ - 1);
    if (first > last) return;
    size_t w0 = static_cast<size_t>(first) / kWordBits;
    const size_t w1 = static_cast<size_t>(last) / kWordBits;
    const uint64_t lowMask = ~uint64_t{0} << (first % kWordBits);
    const int32_t lastBit = last % kWordBits;
    const uint64_t highMask =
        lastBit == kWordBits - 1 ? ~uint64_t{0} : (uint64_t{1} << (lastBit + 1)) - 1;
    if (w0 == w1) {
        words_[w0] |= lowMask & highMask;
        return;
    }
    words_[w0] |= lowMask;
    for (++w0; w0 < w1; ++w0)
        words_[w0] = ~uint64_t{0};
    words_[w1] |= highMask;
}

void CellSet::AddAll(const CellSet& other) {
    const size_t n = std::min(words_.size(), other.words_.size());
    for (size_t i = 0; i < n; ++i)
        words_[i] |= other.words_[i];
    // The other set may be longer (made before the folder shrank): its tail is cut here.
    Resize(count_);
}

int32_t CellSet::Size() const {
    int64_t n = 0;
    for (const uint64_t w : words_)
        n += std::popcount(w);
    return static_cast<int32_t>(n);
}

std::vector<int32_t> CellSet::Indices() const {
    std::vector<int32_t> out;
    for (size_t i = 0; i < words_.size(); ++i) {
        uint64_t w = words_[i];
        while (w != 0) {
            const int bit = std::countr_zero(w);
            out.push_back(static_cast<int32_t>(i * kWordBits + static_cast<size_t>(bit)));
            w &= w - 1;
        }
    }
    return out;
}

// [SECTION] CellRange

CellRange::CellRange(float ax, float ay, float bx, float by, float pitchX, float pitchY,
                     int32_t columns, int32_t count) {
    // NaN fails these comparisons too, so a broken pitch is an empty band.
    if (!(columns > 0 && pitchX > 0 && pitchY > 0) || count <= 0) return;
    columns_ = columns;
    count_ = count;
    c0_ = std::max<int64_t>(0, FloorSat(static_cast<double>(std::min(ax, bx)) / pitchX));
    c1_ = std::min<int64_t>(FloorSat(static_cast<double>(std::max(ax, bx)) / pitchX), columns - 1);
    r0_ = std::max<int64_t>(0, FloorSat(static_cast<double>(std::min(ay, by)) / pitchY));
    // Rows past the last one that holds a cell hold nothing: stopping there keeps a band
    // dragged far below the grid from walking 2^31 empty rows.
    const int64_t lastRow = (static_cast<int64_t>(count) - 1) / columns;
    r1_ = std::min<int64_t>(FloorSat(static_cast<double>(std::max(ay, by)) / pitchY), lastRow);
}

CellRange::Iterator CellRange::begin() const {
    Iterator it;
    it.owner_ = this;
    if (c1_ < c0_ || r1_ < r0_) return it;  // done: an empty column or row range
    it.row_ = r0_;
    it.column_ = c0_;
    it.done_ = false;
    it.Settle();
    return it;
}

void CellRange::Iterator::Settle() {
    index_ = row_ * owner_->columns_ + column_;
    if (row_ > owner_->r1_ || index_ >= owner_->count_) done_ = true;
}

CellRange::Iterator& CellRange::Iterator::operator++() {
    if (done_) return *this;
    if (++column_ > owner_->c1_) {
        column_ = owner_->c0_;
        ++row_;
    }
    Settle();
    return *this;
}

std::vector<int32_t> CellRange::ToVector() const {
    std::vector<int32_t> out;
    for (const int32_t i : *this)
        out.push_back(i);
    return out;
}

// [SECTION] GridSelection

void GridSelection::SetCount(int32_t n) {
    count_ = std::max(n, 0);
    if (selected_.Count() != count_) selected_.Resize(count_);
    if (focus_ >= count_) focus_ = count_ - 1;
    if (anchor_ >= count_) anchor_ = count_ - 1;
}

void GridSelection::Reset(int32_t index) {
    selected_.Clear();
    if (count_ > 0 && index >= 0) {
        const int32_t i = std::min(index, count_ - 1);
        anchor_ = focus_ = i;
        selected_.Add(i);
    } else {
        anchor_ = focus_ = -1;
    }
}

void GridSelection::Click(int32_t index, bool ctrl, bool shift) {
    if (index < 0 || index >= count_) return;
    if (shift && anchor_ >= 0) {
        if (!ctrl) selected_.Clear();
        selected_.AddRange(std::min(anchor_, index), std::max(anchor_, index));
        focus_ = index;
        return;
    }
    if (ctrl) {
        if (selected_.Contains(index))
            selected_.Remove(index);
        else
            selected_.Add(index);
    } else {
        selected_.Clear();
        selected_.Add(index);
    }
    anchor_ = focus_ = index;
}

void GridSelection::Move(int64_t delta, bool shift) {
    if (count_ == 0) return;
    int32_t target = 0;
    if (focus_ >= 0)
        target = static_cast<int32_t>(std::clamp<int64_t>(focus_ + delta, 0, count_ - 1));
    Click(target, false, shift);
}

void GridSelection::SelectAll() {
    selected_.Clear();
    selected_.Fill();
    if (focus_ < 0 && count_ > 0) anchor_ = focus_ = 0;
}

void GridSelection::SetBand(const CellRange& cells, bool additive, const CellSet* base) {
    selected_.Clear();
    if (additive && base) selected_.AddAll(*base);
    for (const int32_t i : cells)
        selected_.Add(i);
}

void GridSelection::SetBand(const std::vector<int32_t>& cells, bool additive, const CellSet* base) {
    selected_.Clear();
    if (additive && base) selected_.AddAll(*base);
    for (const int32_t i : cells)
        selected_.Add(i);
}

int64_t FloorSat(double v) {
    if (std::isnan(v)) return 0;
    const double f = std::floor(v);
    if (f >= 2147483648.0) return INT32_MAX;
    if (f < -2147483648.0) return INT32_MIN;
    return static_cast<int64_t>(f);
}

}  // namespace lumora
