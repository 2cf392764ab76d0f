#pragma once
// Picking the pixels a display shows of a larger picture, without keeping
// the rest.
//
// A picture kept at its display size must look pixel for pixel as the whole
// picture stretched over the image control, for which Qt's raster engine
// picks whole source pixels. The maps here reproduce Qt's picks exactly:
//  - RGB32 pictures go through Qt's scaling blit (16.16 fixed-point steps);
//  - Indexed8 pictures have no scaling blit and go through Qt's texture
//    fetch. It rounds differently, restarts its steps every 2048 display
//    pixels, and falls back to floating point where 16.16 coordinates would
//    overflow (sources beyond 32767 pixels) or the picture is shrunk 100
//    times or more. Rows are always computed afresh; the columns of a row
//    beyond source row 32767 come from the floating-point fallback.
// Where the control lies in its window makes no difference to the picks.
#include <QImage>
#include <QSize>

#include <vector>

namespace pictures {

// Qt's picks for a picture of `source` size stretched over `display`.
struct DisplayMaps {
    std::vector<int> rows;        // display row -> source row
    std::vector<int> columns;     // display column -> source column
    std::vector<int> farColumns;  // the same for display rows from farRows on
    int farRows = 0;
};

// format: RGB32 or Indexed8; any other is taken as RGB32.
DisplayMaps displayMaps(QSize source, QSize display, QImage::Format format);

// Fills a picture of the kept size from the rows of a stored picture, given
// in any order. The stored picture is turned upright by its EXIF orientation
// (1 to 8; anything else counts as 1) first, then stretched as Qt stretched
// it; a kept size equal to the upright size keeps every pixel.
//
// Orientations 5 to 8 swap the axes, so a stored row fills kept columns.
class Sampler {
public:
    // format: RGB32 (rows of 4-byte pixels) or Indexed8 (1 byte each).
    Sampler(QSize stored, int orientation, QSize kept, QImage::Format format);

    QSize upright() const { return upright_; }
    // The picture being filled; null for an empty kept size. Pixels that no
    // row reached are 0.
    QImage& image() { return image_; }

    // Whether the stored row is shown at all.
    bool wants(int row) const;

    // The stored columns a row is shown at, in the order putPicked takes
    // them. Rows that are not wanted may give any.
    const std::vector<int>& picks(int row) const;
    // A row given as just its pixels at picks(row).
    void putPicked(int row, const uchar* picked);
    // A whole stored row.
    void putRow(int row, const uchar* pixels);
    // Gathers the pixels at picks(row) from a whole row of `bytes`-byte pixels.
    void pick(int row, const uchar* pixels, int bytes, uchar* picked) const;

private:
    // Where a stored row goes: a kept row, or (axes swapped) kept rows
    // [from, to) of a kept column.
    struct Target {
        int line;
        int from;
        int to;
    };

    QSize upright_;
    QImage image_;
    int depth_ = 4;
    bool swapped_ = false;
    // Targets of stored row r: targets_[firstTarget_[r] .. firstTarget_[r + 1]).
    std::vector<int> firstTarget_;
    std::vector<Target> targets_;
    // Picks along a stored row; the far ones for rows shown beyond Qt's
    // fixed-point range (never when swapped).
    std::vector<int> picks_;
    std::vector<int> farPicks_;
    std::vector<bool> far_;
    std::vector<uchar> scratch_;
};

}  // namespace pictures
