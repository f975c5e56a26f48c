// The grid's selection model in one pass: the cursor, plain, Ctrl and Shift clicks, the keys the
// window drives it with, select-all, a shrinking folder and rubber bands over cell rectangles.
#include <vector>

#include "panels/GridSelection.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

namespace {

bool Only(const GridSelection& g, const std::vector<int32_t>& cells) {
    return g.Selected().Indices() == cells;
}

}  // namespace

void GridSelectionTests::Run() {
    GridSelection g;
    g.SetColumns(4);
    g.SetCount(10);
    const int32_t columns = g.Columns();

    g.Reset(5);
    SelfTest::Check(g.Focus() == 5 && Only(g, {5}), "reset puts the cursor on one selected cell");
    g.Move(+1, false);
    SelfTest::Check(g.Focus() == 6 && Only(g, {6}), "an arrow moves the cursor and the selection");
    g.Move(+columns, false);
    SelfTest::Check(g.Focus() == 9, "down moves by a row (clamped to the last cell)");
    g.Move(+columns, false);
    SelfTest::Check(g.Focus() == 9, "the cursor stops at the last cell");
    g.Move(-columns, true);
    g.Move(-columns, true);
    SelfTest::Check(g.Focus() == 1 && g.Selected().Size() == 9 && g.Selected().Contains(9) &&
                        g.Selected().Contains(1),
                    "Shift and arrows stretch the selection from the anchor");

    g.Click(3, true, false);
    SelfTest::Check(!g.Selected().Contains(3) && g.Focus() == 3, "Ctrl click toggles a cell off");
    g.Click(3, true, false);
    SelfTest::Check(g.Selected().Contains(3), "and on again");

    g.Click(2, false, false);
    g.Click(6, false, true);
    SelfTest::Check(
        g.Selected().Size() == 5 && g.Selected().Contains(2) && g.Selected().Contains(6),
        "Shift click selects the range from the last plain click");

    g.Move(-static_cast<int64_t>(g.Count()), false);
    SelfTest::Check(g.Focus() == 0 && g.Selected().Size() == 1, "Home goes to the first cell");
    g.Move(+static_cast<int64_t>(g.Count()), false);
    SelfTest::Check(g.Focus() == 9, "End goes to the last cell");
    g.Move(-2 * columns, false);
    SelfTest::Check(g.Focus() == 1, "Page Up moves by whole rows");

    g.SelectAll();
    SelfTest::Check(g.Selected().Size() == 10, "Select all");
    g.SetCount(6);
    SelfTest::Check(g.Selected().Size() == 6 && g.Focus() < 6,
                    "a shorter folder drops the cells that are gone");
    g.SetCount(0);
    g.Move(+1, false);
    SelfTest::Check(g.Focus() == -1 && g.Selected().Empty(), "an empty folder has no cursor");

    SelfTest::Check(GridSelection::CellsInRect(150, 100, 250, 140, 100, 120, 4, 10).ToVector() ==
                        std::vector<int32_t>{1, 2, 5, 6},
                    "a band touches the cells it overlaps");
    SelfTest::Check(
        GridSelection::CellsInRect(0, 0, 399, 10000, 100, 120, 4, 10).ToVector().size() == 10,
        "a tall band stops at the last cell");
    SelfTest::Check(
        GridSelection::CellsInRect(-50, -50, -10, -10, 100, 120, 4, 10).ToVector().empty(),
        "a band outside the grid touches nothing");

    GridSelection h;
    h.SetColumns(4);
    h.SetCount(10);
    h.Reset(0);
    const CellSet base = h.Selected();
    h.SetBand(std::vector<int32_t>{4, 5}, true, &base);
    SelfTest::Check(h.Selected().Size() == 3, "an additive band keeps the earlier selection");
    h.SetBand(std::vector<int32_t>{7}, false, nullptr);
    SelfTest::Check(Only(h, {7}), "a plain band replaces it");
}

}  // namespace lumora
