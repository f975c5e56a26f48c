// The selection model of the thumbnail grid: which cells are selected, the anchor that Shift
// ranges stretch from and the keyboard cursor. Cells are indices 0 .. Count - 1 of the folder's
// listing; the set is a bit set sized by Count, so select-all, a band over a big selection and
// SetCount on a folder of 100,000 pictures cost a few thousand words, never a tree of nodes.
// Needs no Dear ImGui and no files. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

// The selected cells: a bit set over 0 .. Count - 1.
class CellSet {
public:
    int32_t Count() const { return count_; }
    // Cells at or past n are dropped; cells added later must lie below n.
    void Resize(int32_t n);
    void Clear();
    void Fill();
    bool Contains(int32_t index) const;
    // Out-of-range indices are ignored: nothing outside the grid is ever selected.
    void Add(int32_t index);
    void Remove(int32_t index);
    // Adds every cell from `first` to `last` (both included), clamped into the grid.
    void AddRange(int32_t first, int32_t last);
    // Adds the cells of another set that lie inside this one's range.
    void AddAll(const CellSet& other);
    // The number of selected cells (a population count over the words).
    int32_t Size() const;
    bool Empty() const { return Size() == 0; }
    // The selected indices in ascending order.
    std::vector<int32_t> Indices() const;

    bool operator==(const CellSet&) const = default;

private:
    std::vector<uint64_t> words_;
    int32_t count_ = 0;
};

// The cells a rubber band touches, produced one at a time in row order. Corners are in content
// coordinates (relative to the grid's scrolled top-left) in any order; the gap after a cell
// counts as part of its column or row. Float-to-int conversions saturate (NaN is 0), index
// arithmetic is 64-bit, and the sequence ends at the first index >= count, so a band dragged
// far outside the grid never walks more than the cells that exist.
class CellRange {
public:
    CellRange() = default;
    CellRange(float ax, float ay, float bx, float by, float pitchX, float pitchY, int32_t columns,
              int32_t count);

    class Iterator {
    public:
        using value_type = int32_t;
        using difference_type = std::ptrdiff_t;
        int32_t operator*() const { return static_cast<int32_t>(index_); }
        Iterator& operator++();
        bool operator==(const Iterator& other) const { return done_ == other.done_; }

    private:
        friend class CellRange;
        void Settle();
        const CellRange* owner_ = nullptr;
        int64_t row_ = 0;
        int64_t column_ = 0;
        int64_t index_ = 0;
        bool done_ = true;
    };

    Iterator begin() const;
    Iterator end() const { return Iterator(); }
    // The whole sequence, for tests and small bands.
    std::vector<int32_t> ToVector() const;

private:
    int64_t c0_ = 0, c1_ = -1, r0_ = 0, r1_ = -1;
    int64_t columns_ = 0;
    int64_t count_ = 0;
};

class GridSelection {
public:
    const CellSet& Selected() const { return selected_; }
    int32_t Anchor() const { return anchor_; }
    int32_t Count() const { return count_; }
    int32_t Focus() const { return focus_; }
    // Columns of the grid as last drawn; the window's Up/Down and page keys move by it.
    int32_t Columns() const { return columns_; }
    void SetColumns(int32_t columns) { columns_ = columns < 1 ? 1 : columns; }

    // Count = max(0, n); drops selected cells at or past it; a focus or anchor past it moves to
    // the last cell (-1 for an empty grid).
    void SetCount(int32_t n);
    // Only `index` (clamped to the last cell) selected, with anchor and focus on it; no cursor
    // for an empty grid or a negative index.
    void Reset(int32_t index);
    // A click on a cell; out-of-range indices are ignored.
    void Click(int32_t index, bool ctrl, bool shift);
    // The keyboard: a plain or Shift click on focus + delta (clamped), or on cell 0 without a
    // cursor. Deltas are added in 64 bits, so Home and End (-Count, +Count) never overflow.
    void Move(int64_t delta, bool shift);
    void SelectAll();
    // The cells a band between two corners touches (see CellRange); lazy.
    static CellRange CellsInRect(float ax, float ay, float bx, float by, float pitchX, float pitchY,
                                 int32_t columns, int32_t count) {
        return CellRange(ax, ay, bx, by, pitchX, pitchY, columns, count);
    }
    // The selection becomes the band's cells (those inside the grid), plus the base set when
    // additive. Anchor and focus stay. The base set's cells outside the grid are dropped too: a
    // folder that shrank during a drag must not leave selected cells that no longer exist.
    void SetBand(const CellRange& cells, bool additive, const CellSet* base);
    void SetBand(const std::vector<int32_t>& cells, bool additive, const CellSet* base);

private:
    CellSet selected_;
    int32_t anchor_ = -1;
    int32_t count_ = 0;
    int32_t columns_ = 1;
    int32_t focus_ = -1;
};

// floor(v) as an int, saturating: at or above 2^31 the largest int, below -2^31 the smallest, NaN
// 0, in 64 bits for the products that follow. A band dragged far away, or a zero-sized pitch that
// slipped through, must never become undefined behaviour in a float-to-int conversion.
int64_t FloorSat(double v);

}  // namespace lumora
