/*
 * Keeps the cells column by column, every column rowcapacity long, while rowcount says how many of
 * those rows may be addressed. Reads and writes pass badindex first, which tests against rowcount
 * and not the capacity. Warnings go out through complain.
 */
#include "lists/dyngrid_unit.h"

#include "platform/base/text.h"
#include "platform/ui/messages.h"

#include <utility>

namespace {

void complain(const std::string& what, const std::string& name)
{
    platform::warning("TdynGrid: " + what + "\n\rQuelle:" + name);
}

}  // namespace

TdynGrid::TdynGrid(const std::string& name) : gridname(name) { clear(); }

int TdynGrid::getcolcount() const { return static_cast<int>(cols.size()); }

// New columns get the current capacity, so that all columns stay equally long.
void TdynGrid::setcolcount(int n)
{
    if (n < 0) {
        complain("setcolcount: Wert unterschreitet 0!", gridname);
        return;
    }
    cols.resize(static_cast<std::size_t>(n));
    for (auto& c : cols) c.resize(static_cast<std::size_t>(rowcapacity));
}

int TdynGrid::getrowcount() const { return cols.empty() ? 0 : rowcount; }

void TdynGrid::setrowcount(int n)
{
    if (n < 0) {
        complain("setrowcount: Wert unterschreitet 0!", gridname);
        return;
    }
    rowcount = n;
    // Counted in whole blocks: n / rowblock rounded up.
    const int capacity = static_cast<int>((static_cast<long long>(n) + rowblock - 1) / rowblock * rowblock);
    // Within the same block only the count changes: going from 900 rows to 10 keeps 1000 cells and
    // their strings.
    if (capacity == rowcapacity) return;
    rowcapacity = capacity;
    // Count and capacity are already stored here, so a later setcolcount creates the rows.
    if (cols.empty()) {
        complain("setrowcount: Keine Rows vorhanden da Colcount 0!", gridname);
        return;
    }
    for (auto& c : cols) c.resize(static_cast<std::size_t>(rowcapacity));
}

bool TdynGrid::badindex(const char* op, int col, int row) const
{
    if (col < 0 || col >= getcolcount()) {
        complain(std::string(op) + ": col (" + platform::intToStr(col) + ") außerhalb Bereich!", gridname);
        return true;
    }
    if (row < 0 || row > rowcount - 1) {
        complain(std::string(op) + ": row (" + platform::intToStr(row) + ") außerhalb Bereich!", gridname);
        return true;
    }
    return false;
}

std::string TdynGrid::getcell(int col, int row) const { return std::string(viewcell(col, row)); }

// A bad index yields an empty view, which looks the same as an empty cell.
std::string_view TdynGrid::viewcell(int col, int row) const
{
    if (badindex("getcell", col, row)) return {};
    return cols[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)];
}

void TdynGrid::setcell(int col, int row, std::string value)
{
    if (badindex("setcell", col, row)) return;
    cols[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)] = std::move(value);
}

void TdynGrid::clear()
{
    cols.clear();
    rowcapacity = 0;
    rowcount = 0;
}

// Columns come back before the row, since setrowcount warns when there are none.
void TdynGrid::reset()
{
    const int n = getcolcount();
    clear();
    setcolcount(n);
    setrowcount(1);
}
