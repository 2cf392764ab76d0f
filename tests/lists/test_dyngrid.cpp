/*
 * Checks a string grid through its public calls: the warning boxes it shows, the shape it reports
 * and the contents of its cells. Shape and messages are table-driven: each case runs a few calls
 * on a fresh grid, then the recorded texts and three counts are compared. The separate tests below
 * follow cell contents through changes of shape. Cells are addressed column first, then row, both
 * from 0, and row storage grows in blocks of 1000.
 */
#include "lists/dyngrid_unit.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using testsupport::MessageRecorder;

namespace {

// Also expected from reset() on a grid without columns, although the text names setrowcount. The
// trailing "g" in these messages is the name each test gives its grid.
const std::string kNoRows = "TdynGrid: setrowcount: Keine Rows vorhanden da Colcount 0!\n\rQuelle:g";

std::string rowMsg(const std::string& op, int n)
{
    return "TdynGrid: " + op + ": row (" + std::to_string(n) + ") außerhalb Bereich!\n\rQuelle:g";
}

std::string colMsg(const std::string& op, int n)
{
    return "TdynGrid: " + op + ": col (" + std::to_string(n) + ") außerhalb Bereich!\n\rQuelle:g";
}

struct GridCase {
    const char* name;
    std::function<void(TdynGrid&)> run;
    std::vector<std::string> messages;  // every box, in order
    int colcount;
    int rowcount;     // as getrowcount reports it
    // Stays visible when rowcount is reported as 0 for lack of columns.
    int rowcapacity;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in GridCase's namespace;
// failures then print the case name.
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class GridMessages : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridMessages, ShowsExactlyTheseBoxesAndLeavesThisShape)
{
    const GridCase& c = GetParam();
    MessageRecorder rec;
    TdynGrid g("g");
    // The recorder already exists here, so boxes from the whole run are compared, including their
    // order and number.
    c.run(g);
    EXPECT_EQ(rec.texts(), c.messages);
    for (const auto& m : rec.messages()) EXPECT_EQ(m.kind, platform::MessageKind::Warning);
    EXPECT_EQ(g.getcolcount(), c.colcount);
    EXPECT_EQ(g.getrowcount(), c.rowcount);
    EXPECT_EQ(g.getrowcapacity(), c.rowcapacity);
}

const GridCase kGridCases[] = {
    {"NewGridIsEmpty", [](TdynGrid&) {}, {}, 0, 0, 0},
    {"RowsWithoutColumnsKeepNewCount",
     [](TdynGrid& g) {
         g.setrowcount(5);
         // The count of 5 was stored despite the box; it shows once a column exists.
         g.setcolcount(1);
     },
     {kNoRows}, 1, 5, 1000},
    {"SecondRaiseInSameBlockIsSilent",
     [](TdynGrid& g) {
         g.setrowcount(5);
         // 7 rows still fit the 1000 reserved by the first call, so no second box appears.
         g.setrowcount(7);
     },
     {kNoRows}, 0, 0, 1000},
    {"ZeroRowsOnNewGridIsSilent", [](TdynGrid& g) { g.setrowcount(0); }, {}, 0, 0, 0},
    {"ResetWithoutColumns", [](TdynGrid& g) { g.reset(); }, {kNoRows}, 0, 0, 1000},
    {"ResetKeepsColumns",
     [](TdynGrid& g) {
         g.setcolcount(3);
         g.setrowcount(2500);
         // Back to one row: capacity falls from 3000 to 1000.
         g.reset();
     },
     {}, 3, 1, 1000},
    {"BlockBoundary1000",
     [](TdynGrid& g) {
         g.setcolcount(1);
         g.setrowcount(1000);
     },
     {}, 1, 1000, 1000},
    {"BlockBoundary1001",
     [](TdynGrid& g) {
         g.setcolcount(1);
         g.setrowcount(1001);
     },
     {}, 1, 1001, 2000},
    {"NegativeRowCountChangesNothing",
     [](TdynGrid& g) {
         g.setcolcount(1);
         g.setrowcount(3);
         g.setrowcount(-1);
     },
     {"TdynGrid: setrowcount: Wert unterschreitet 0!\n\rQuelle:g"}, 1, 3, 1000},
    {"NegativeColCountChangesNothing",
     [](TdynGrid& g) {
         g.setcolcount(2);
         g.setcolcount(-1);
     },
     {"TdynGrid: setcolcount: Wert unterschreitet 0!\n\rQuelle:g"}, 2, 0, 0},
    {"ZeroColumnsHideRowCount",
     [](TdynGrid& g) {
         g.setcolcount(1);
         g.setrowcount(4);
         g.setcolcount(0);
     },
     {}, 0, 0, 1000},
    {"GetcellRowPastRowcount",
     [](TdynGrid& g) {
         g.setcolcount(1);
         g.setrowcount(1);
         EXPECT_EQ(g.getcell(0, 1), "");
     },
     {rowMsg("getcell", 1)}, 1, 1, 1000},
    {"BothBadShowsColumnOnly",
     [](TdynGrid& g) {
         g.setcolcount(1);
         g.setrowcount(1);
         // The column is checked first, and a bad one ends the call before the row is looked at.
         EXPECT_EQ(g.getcell(-1, -1), "");
         g.setcell(-1, -1, "x");
     },
     {colMsg("getcell", -1), colMsg("setcell", -1)}, 1, 1, 1000},
    {"RowCheckUsesRowcountNotCapacity",
     [](TdynGrid& g) {
         g.setcolcount(1);
         g.setrowcount(2);
         g.setcell(0, 2, "x");
         g.setcell(0, -3, "x");
         // Row 999 lies within the capacity of 1000 but past the 2 counted rows, so it is refused.
         EXPECT_EQ(g.getcell(0, 999), "");
     },
     {rowMsg("setcell", 2), rowMsg("setcell", -3), rowMsg("getcell", 999)}, 1, 2, 1000},
    {"ColumnPastCount",
     [](TdynGrid& g) {
         g.setcolcount(2);
         g.setrowcount(1);
         g.setcell(2, 0, "x");
     },
     {colMsg("setcell", 2)}, 2, 1, 1000},
};

// The case name becomes part of the test name, so it must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(Grid, GridMessages, ::testing::ValuesIn(kGridCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GridCells, LoweringWithinBlockKeepsContents)
{
    MessageRecorder rec;
    TdynGrid g("g");
    g.setcolcount(1);
    g.setrowcount(5);
    g.setcell(0, 4, "x");
    // One row still needs the same block, so row 4 is hidden, not erased.
    g.setrowcount(1);
    g.setrowcount(5);
    EXPECT_EQ(g.getcell(0, 4), "x");
    EXPECT_TRUE(rec.messages().empty());
}

TEST(GridCells, LoweringAcrossBlockDropsCells)
{
    MessageRecorder rec;
    TdynGrid g("g");
    g.setcolcount(1);
    g.setrowcount(1500);
    g.setcell(0, 1200, "far");
    g.setcell(0, 10, "near");
    // Drops the second block, and row 1200 with it; row 10 lies in the first.
    g.setrowcount(1000);
    g.setrowcount(1500);
    EXPECT_EQ(g.getcell(0, 1200), "");
    EXPECT_EQ(g.getcell(0, 10), "near");
}

TEST(GridCells, NewColumnAfterZeroColumnsIsEmpty)
{
    MessageRecorder rec;
    TdynGrid g("g");
    g.setcolcount(1);
    g.setrowcount(3);
    g.setcell(0, 2, "old");
    // Removing the column discards its cells, while the row count of 3 survives.
    g.setcolcount(0);
    g.setcolcount(1);
    EXPECT_EQ(g.getrowcount(), 3);
    EXPECT_EQ(g.getcell(0, 2), "");
    EXPECT_TRUE(rec.messages().empty());
}

TEST(GridCells, ValuesAreCopiesAndBytesSurvive)
{
    TdynGrid g("g");
    g.setcolcount(2);
    g.setrowcount(2);
    std::string v = "/bilder/\xff\xfe \n.jpg";
    g.setcell(1, 1, v);
    // Changing the caller's string afterwards must not reach the cell.
    v[0] = 'X';
    EXPECT_EQ(g.getcell(1, 1), "/bilder/\xff\xfe \n.jpg");
    EXPECT_EQ(g.getcell(0, 1), "");
}

}  // namespace
