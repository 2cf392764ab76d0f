#pragma once
// A named, growable grid of strings addressed by column and row. Rows are
// allocated in blocks; a bad index or count is reported in a warning box that
// names the grid, and the operation does nothing further.
#include <string>
#include <string_view>
#include <vector>

using rowdata = std::vector<std::string>;
using coldata = std::vector<rowdata>;

// Rows are allocated per column in blocks of this many cells.
inline constexpr int rowblock = 1000;

class TdynGrid {
public:
    explicit TdynGrid(const std::string& name);

    int getcolcount() const;
    void setcolcount(int n);
    int getrowcount() const;
    void setrowcount(int n);
    std::string getcell(int col, int row) const;
    // As getcell, bad index included, but the cell is not copied; the view
    // lasts until the grid next changes.
    std::string_view viewcell(int col, int row) const;
    void setcell(int col, int row, std::string value);
    void clear();
    void reset();

    // Cells allocated in every column.
    int getrowcapacity() const { return rowcapacity; }

private:
    // Shows the message for a bad index; false when col and row are usable.
    bool badindex(const char* op, int col, int row) const;

    coldata cols;
    int rowcapacity = 0;
    int rowcount = 0;
    std::string gridname;
};
