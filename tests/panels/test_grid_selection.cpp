// The grid's selection model on its own (it needs no Dear ImGui), built twice: plainly and with
// ASan+UBSan, which watch the bit set's word arithmetic and the band's float-to-int conversions.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "panels/GridSelection.h"

namespace lumora {
namespace {

using Cells = std::vector<int32_t>;

GridSelection Grid(int32_t count, int32_t columns = 4) {
    GridSelection g;
    g.SetColumns(columns);
    g.SetCount(count);
    return g;
}

TEST(GridSelection, NewSelectionHasNoCursor) {
    GridSelection g;
    EXPECT_EQ(0, g.Count());
    EXPECT_EQ(1, g.Columns());
    EXPECT_EQ(-1, g.Focus());
    EXPECT_EQ(-1, g.Anchor());
    EXPECT_TRUE(g.Selected().Empty());
}

TEST(GridSelection, ResetAndSetCount) {
    GridSelection g = Grid(10);
    g.Reset(5);
    EXPECT_EQ(Cells{5}, g.Selected().Indices());
    EXPECT_EQ(5, g.Anchor());
    g.Reset(99);  // clamped to the last cell
    EXPECT_EQ(9, g.Focus());
    g.Reset(-1);
    EXPECT_EQ(-1, g.Focus());
    EXPECT_TRUE(g.Selected().Empty());

    for (int32_t i : {1, 4, 7})
        g.Click(i, true, false);
    g.SetCount(3);
    EXPECT_EQ(Cells{1}, g.Selected().Indices());
    EXPECT_EQ(2, g.Focus());
    EXPECT_EQ(2, g.Anchor());
    g.SetCount(-5);
    EXPECT_EQ(0, g.Count());
    EXPECT_EQ(-1, g.Focus());
    EXPECT_EQ(-1, g.Anchor());
    g.SetCount(10);  // cells that come back are not selected again
    EXPECT_TRUE(g.Selected().Empty());
}

TEST(GridSelection, ClicksWithCtrlAndShift) {
    GridSelection g = Grid(10);
    g.Click(2, false, false);
    g.Click(6, false, true);
    EXPECT_EQ((Cells{2, 3, 4, 5, 6}), g.Selected().Indices());
    g.Click(4, false, true);
    EXPECT_EQ((Cells{2, 3, 4}), g.Selected().Indices());
    EXPECT_EQ(2, g.Anchor());
    g.Click(3, true, false);
    EXPECT_EQ((Cells{2, 4}), g.Selected().Indices());
    EXPECT_EQ(3, g.Anchor());
    g.Click(3, true, false);
    EXPECT_EQ((Cells{2, 3, 4}), g.Selected().Indices());
    g.Click(8, true, true);  // Ctrl+Shift adds the range to what is there
    EXPECT_EQ((Cells{2, 3, 4, 5, 6, 7, 8}), g.Selected().Indices());
    for (int32_t bad : {-1, 10, INT32_MAX, INT32_MIN})
        g.Click(bad, false, false);
    EXPECT_EQ(8, g.Focus());
    EXPECT_EQ(7, g.Selected().Size());
}

TEST(GridSelection, MovesStayInsideTheGrid) {
    GridSelection g = Grid(10);
    g.Move(+1, false);  // no cursor: the first cell
    EXPECT_EQ(0, g.Focus());
    g.Reset(9);
    g.Move(+4, false);
    EXPECT_EQ(9, g.Focus());
    g.Reset(1);
    g.Move(+4, false);
    EXPECT_EQ(5, g.Focus());
    g.Move(INT64_MIN / 2, false);
    EXPECT_EQ(0, g.Focus());
    g.Move(INT64_MAX / 2, true);
    EXPECT_EQ(9, g.Focus());
    EXPECT_EQ(10, g.Selected().Size());
    GridSelection empty = Grid(0);
    empty.Move(1, false);
    EXPECT_EQ(-1, empty.Focus());
}

TEST(GridSelection, SelectAllOverManyWords) {
    for (int32_t count : {1, 63, 64, 65, 100000}) {
        GridSelection g = Grid(count);
        g.SelectAll();
        EXPECT_EQ(count, g.Selected().Size()) << count;
        EXPECT_EQ(0, g.Focus());
        EXPECT_TRUE(g.Selected().Contains(count - 1));
        EXPECT_FALSE(g.Selected().Contains(count));
        g.SetCount(count - 1);
        EXPECT_EQ(count - 1, g.Selected().Size()) << count;
    }
}

TEST(GridSelection, CellsInRect) {
    struct Case {
        float ax, ay, bx, by, pitchX, pitchY;
        int32_t columns, count;
        Cells expected;
    } cases[] = {
        {150, 100, 250, 140, 100, 120, 4, 10, {1, 2, 5, 6}},
        {250, 140, 150, 100, 100, 120, 4, 10, {1, 2, 5, 6}},  // corners in any order
        {10, 10, 500, 10, 176, 226, 4, 10, {0, 1, 2}},
        {0, 0, 399, 10000, 100, 120, 4, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {-50, -50, -10, -10, 100, 120, 4, 10, {}},
        {-50, 0, 5000, 0, 100, 120, 4, 10, {0, 1, 2, 3}},  // columns past the last are clamped
        {0, 0, 10, 10, 0, 120, 4, 10, {}},
        {0, 0, 10, 10, 100, 120, 0, 10, {}},
        {0, 0, 10, 10, 100, 120, 4, 0, {}},
        {NAN, NAN, NAN, NAN, 100, 120, 4, 10, {0}},  // NaN counts as 0
        {0, 0, 10, 10, NAN, 120, 4, 10, {}},
        {-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX, 1, 1, 3, 7, {0, 1, 2, 3, 4, 5, 6}},
        {-INFINITY, 0, INFINITY, INFINITY, 1e-30f, 1e-30f, INT32_MAX, 5, {0, 1, 2, 3, 4}},
        {1e30f, 1e30f, 2e30f, 2e30f, 1, 1, 4, 10, {}},  // far below the grid
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, GridSelection::CellsInRect(c.ax, c.ay, c.bx, c.by, c.pitchX, c.pitchY,
                                                         c.columns, c.count)
                                  .ToVector())
            << c.ax << "," << c.ay << " " << c.bx << "," << c.by;
    }
}

TEST(GridSelection, BandsAddOnlyCellsThatExist) {
    GridSelection g = Grid(10);
    g.Reset(0);
    const CellSet base = g.Selected();
    g.SetBand(Cells{4, 5}, true, &base);
    EXPECT_EQ((Cells{0, 4, 5}), g.Selected().Indices());
    g.SetBand(Cells{7, -3, 10, INT32_MAX}, false, &base);
    EXPECT_EQ(Cells{7}, g.Selected().Indices());
    EXPECT_EQ(0, g.Focus());  // a band moves neither cursor nor anchor

    // The folder shrank while the band was dragged: the base set made before still names cells
    // 8 and 9, which are gone.
    GridSelection shrinking = Grid(10);
    shrinking.SelectAll();
    const CellSet before = shrinking.Selected();
    shrinking.SetCount(6);
    shrinking.SetBand(GridSelection::CellsInRect(0, 0, 1e9f, 1e9f, 10, 10, 4, 6), true, &before);
    EXPECT_EQ((Cells{0, 1, 2, 3, 4, 5}), shrinking.Selected().Indices());

    // A band dragged far outside a big grid over a select-all touches only the cells there.
    GridSelection big = Grid(100000, 8);
    big.SelectAll();
    const CellSet all = big.Selected();
    big.SetBand(GridSelection::CellsInRect(-1e9f, -1e9f, 1e9f, 1e9f, 100, 100, 8, 100000), false,
                nullptr);
    EXPECT_EQ(100000, big.Selected().Size());
    big.SetBand(GridSelection::CellsInRect(0, 0, 10, 10, 100, 100, 8, 100000), true, &all);
    EXPECT_EQ(100000, big.Selected().Size());
}

}  // namespace
}  // namespace lumora
