/*
 * Works out which source pixels a stretched picture shows and copies just those into the kept
 * image. displayMaps computes the picks of both axes, through blitMap or, for Indexed8, through
 * Axis and textureColumns. The Sampler constructor turns these maps into tables keyed by stored
 * row, with the orientation already applied, so rows can then arrive in any order. putRow gathers
 * the picks of a whole row with pick and passes them to putPicked; a caller that gathers pixels
 * itself goes by picks and calls putPicked directly.
 */
#include "pictures/sampling.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace pictures {

namespace {

constexpr double kFixed = 65536;

std::vector<int> identity(int n)
{
    std::vector<int> map(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) map[static_cast<std::size_t>(k)] = k;
    return map;
}

// Qt's scaling blit: a 16.16 step truncated from the ratio, started half a
// step in and one unit short of it, in unsigned 32-bit arithmetic.
std::vector<int> blitMap(int source, int display)
{
    if (source == display) return identity(display);
    std::vector<int> map(static_cast<std::size_t>(display));
    const double ratio = static_cast<double>(source) / static_cast<double>(display);
    const auto step = static_cast<std::uint32_t>(static_cast<std::int64_t>(kFixed * ratio));
    // Example, 4 source pixels on 2: step is 131072 and at starts at 65535, which gives pixel 0,
    // then 196607 >> 16 = 2. Without the one unit less the picks would be 1 and 3.
    auto at = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::ceil(0.5 * ratio * kFixed)) - 1);
    for (int& v : map) {
        v = std::min(static_cast<int>(at >> 16), source - 1);
        at += step;
    }
    return map;
}

// One axis of Qt's texture fetch: the inverse of the drawing transform,
// which Qt shifts by 1/65536 of a source pixel first.
struct Axis {
    int source;
    int display;
    double inverse;
    double offset;

    Axis(int s, int d) : source(s), display(d)
    {
        const double scale = static_cast<double>(d) / static_cast<double>(s);
        inverse = 1.0 / scale;
        // About -1/65536, enough to move a position exactly on a pixel border to the lower pixel:
        // 4 source pixels on 2 give 0.99998 for k = 0, so pixel 0 and not 1.
        offset = -((1.0 / kFixed) * scale) * inverse;
    }
    // The source position at the centre of display pixel k.
    double at(int k) const { return inverse * (k + 0.5) + offset; }
    int clamp(double v) const { return std::clamp(static_cast<int>(std::floor(v)), 0, source - 1); }
    // Qt takes the fixed-point path only for moderate scales.
    bool moderate() const
    {
        // The square bounds the ratio itself: fewer than 100 source pixels per display pixel, and
        // more than 1/256.
        const double f = inverse * inverse;
        return f < 1e4 && f > 1.0 / kFixed && std::abs(offset) < 1e4;
    }
};

bool fitsInt(double v) { return v >= INT_MIN && v <= INT_MAX; }

// A display row is fetched in chunks of 2048 pixels. A chunk whose 16.16
// coordinates fit an int (and whose row's do: fixedRow) steps by the
// truncated 16.16 ratio; any other steps in floating point.
std::vector<int> textureColumns(const Axis& x, bool fast, bool fixedRow)
{
    constexpr int chunk = 2048;
    std::vector<int> map(static_cast<std::size_t>(x.display));
    const auto step = static_cast<int>(x.inverse * kFixed);
    for (int first = 0; first < x.display; first += chunk) {
        const int length = std::min(chunk, x.display - first);
        // Computed afresh for each chunk, so the rounding of the steps does not build up past 2048
        // pixels.
        const double start = x.at(first);
        // The end is tested at length steps, not length - 1, because the loop adds step once more
        // after the last pixel. With 40000 source pixels on 4000, the first chunk runs from 5 to
        // 20485 and stays in fixed point; the second would end at 40005, past the 32768 an int can
        // hold in 16.16, and goes to floating point.
        if (fast && fixedRow && fitsInt(start * kFixed) &&
            fitsInt(start * kFixed + std::trunc(x.inverse * kFixed) * length)) {
            int at = static_cast<int>(start * kFixed);
            for (int i = 0; i < length; ++i, at += step)
                map[static_cast<std::size_t>(first + i)] = std::clamp(at >> 16, 0, x.source - 1);
        } else {
            double at = start;
            for (int i = 0; i < length; ++i, at += x.inverse)
                map[static_cast<std::size_t>(first + i)] = x.clamp(at);
        }
    }
    return map;
}

}  // namespace

DisplayMaps displayMaps(QSize source, QSize display, QImage::Format format)
{
    DisplayMaps maps;
    // An empty side in either size gives empty maps, and the early return below keeps zero sizes
    // away from the divisions in blitMap and Axis.
    const int w = display.width() > 0 && source.width() > 0 ? display.width() : 0;
    const int h = display.height() > 0 && source.height() > 0 ? display.height() : 0;
    maps.farRows = h;
    if (w == 0 || h == 0) return maps;
    if (source == display) {
        maps.rows = identity(h);
        maps.columns = maps.farColumns = identity(w);
        return maps;
    }
    if (format != QImage::Format_Indexed8) {
        maps.rows = blitMap(source.height(), h);
        maps.columns = maps.farColumns = blitMap(source.width(), w);
        return maps;
    }
    const Axis x(source.width(), w), y(source.height(), h);
    // Both axes decide together: a ratio out of range in height also sends the columns to floating
    // point.
    const bool fast = x.moderate() && y.moderate();
    maps.rows.resize(static_cast<std::size_t>(h));
    for (int k = 0; k < h; ++k) {
        // The same row in both paths: 16.16 truncated, or the floor.
        const double v = y.at(k);
        maps.rows[static_cast<std::size_t>(k)] = y.clamp(v);
        // Positions rise with k, so the first row that overflows marks all later ones too; farRows
        // == h means none was found yet. With 40000 source rows on 1000, row 818 lies at 32740 and
        // still fits, row 819 at 32780 does not, so farRows is 819.
        if (maps.farRows == h && !fitsInt(v * kFixed)) maps.farRows = k;
    }
    maps.columns = textureColumns(x, fast, true);
    maps.farColumns = maps.farRows < h ? textureColumns(x, fast, false) : maps.columns;
    return maps;
}

Sampler::Sampler(QSize stored, int orientation, QSize kept, QImage::Format format)
{
    if (orientation < 1 || orientation > 8) orientation = 1;
    const int w = stored.width();
    const int h = stored.height();
    swapped_ = orientation >= 5;
    upright_ = swapped_ ? QSize(h, w) : QSize(w, h);
    depth_ = format == QImage::Format_Indexed8 ? 1 : 4;
    // Sized before the early returns: with an empty kept size or a failed image allocation the
    // ranges stay empty, so wants refuses every row and nothing is written to the null image.
    firstTarget_.assign(static_cast<std::size_t>(std::max(h, 0)) + 1, 0);
    far_.assign(static_cast<std::size_t>(std::max(h, 0)), false);
    if (kept.isEmpty() || stored.isEmpty()) return;
    image_ = QImage(kept, format);
    if (image_.isNull()) return;
    image_.fill(0);

    const DisplayMaps maps = displayMaps(upright_, kept, format);
    // Upright (x, y) lies at stored (sx, sy); one upright axis runs along
    // stored rows (it gives the picks), the other across them.
    const bool flipRows = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    // Orientation 6 flips rows only: for a stored picture 4 wide and 3 high, upright (0, 0) is
    // stored column 0 of row 2.
    const bool flipColumns = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    auto storedRow = [&](int v) { return flipRows ? h - 1 - v : v; };
    auto storedColumn = [&](int v) { return flipColumns ? w - 1 - v : v; };

    std::vector<std::pair<int, Target>> all;  // stored row, target
    if (!swapped_) {
        for (int v : maps.columns) picks_.push_back(storedColumn(v));
        for (int v : maps.farColumns) farPicks_.push_back(storedColumn(v));
        for (int k = 0; k < kept.height(); ++k) {
            const int row = storedRow(maps.rows[static_cast<std::size_t>(k)]);
            all.push_back({row, {k, 0, 0}});
            if (k >= maps.farRows) far_[static_cast<std::size_t>(row)] = true;
        }
    } else {
        // Kept column k shows upright column columns[k] above row farRows
        // and farColumns[k] from there on: two pieces, maybe of two rows.
        for (int v : maps.rows) picks_.push_back(storedColumn(v));
        for (int k = 0; k < kept.width(); ++k) {
            const int near = storedRow(maps.columns[static_cast<std::size_t>(k)]);
            const int farther = storedRow(maps.farColumns[static_cast<std::size_t>(k)]);
            if (near == farther || maps.farRows == kept.height()) {
                all.push_back({near, {k, 0, kept.height()}});
                continue;
            }
            // With farRows 819 of 1000 kept rows, the near row fills [0, 819) of the column and
            // the farther one [819, 1000). The near piece is dropped when it would be empty.
            if (maps.farRows > 0) all.push_back({near, {k, 0, maps.farRows}});
            all.push_back({farther, {k, maps.farRows, kept.height()}});
        }
    }
    // A counting sort by stored row. Targets on rows 2, 0, 2 of three give the counts 0, 1, 0, 2
    // and, once summed, 0, 1, 1, 3: row 0 owns targets_[0, 1), row 1 none, row 2 [1, 3).
    for (const auto& [row, target] : all) ++firstTarget_[static_cast<std::size_t>(row) + 1];
    for (std::size_t r = 1; r < firstTarget_.size(); ++r) firstTarget_[r] += firstTarget_[r - 1];
    targets_.resize(all.size());
    // A copy to advance while placing targets, so that firstTarget_ keeps the range starts.
    std::vector<int> next(firstTarget_.begin(), firstTarget_.end() - 1);
    for (const auto& [row, target] : all) targets_[static_cast<std::size_t>(next[static_cast<std::size_t>(row)]++)] = target;
    // Also enough for farPicks_, which has the same length as picks_ whenever it is used.
    scratch_.resize(picks_.size() * static_cast<std::size_t>(depth_));
}

bool Sampler::wants(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) + 1 >= firstTarget_.size()) return false;
    return firstTarget_[static_cast<std::size_t>(row) + 1] > firstTarget_[static_cast<std::size_t>(row)];
}

const std::vector<int>& Sampler::picks(int row) const
{
    const bool far = row >= 0 && static_cast<std::size_t>(row) < far_.size() && far_[static_cast<std::size_t>(row)];
    return far ? farPicks_ : picks_;
}

void Sampler::putPicked(int row, const uchar* picked)
{
    if (!wants(row)) return;
    const auto bytes = static_cast<std::size_t>(depth_);
    // The stride can exceed the pixels' bytes, since QImage pads lines to 4 bytes: an Indexed8
    // line of 5 pixels takes 8.
    const auto stride = static_cast<std::size_t>(image_.bytesPerLine());
    for (int t = firstTarget_[static_cast<std::size_t>(row)]; t < firstTarget_[static_cast<std::size_t>(row) + 1];
         ++t) {
        const Target& target = targets_[static_cast<std::size_t>(t)];
        if (!swapped_) {
            std::memcpy(image_.scanLine(target.line), picked, picks_.size() * bytes);
            continue;
        }
        // Points at the kept column's pixel in the top line; adding k strides reaches line k,
        // which takes the k-th picked pixel.
        uchar* column = image_.bits() + static_cast<std::size_t>(target.line) * bytes;
        for (int k = target.from; k < target.to; ++k)
            std::memcpy(column + static_cast<std::size_t>(k) * stride, picked + static_cast<std::size_t>(k) * bytes,
                        bytes);
    }
}

// bytes is the caller's pixel size and may differ from depth_; nothing is converted, so picked
// needs room for picks(row).size() * bytes.
void Sampler::pick(int row, const uchar* pixels, int bytes, uchar* picked) const
{
    const std::vector<int>& at = picks(row);
    if (bytes == 4) {
        for (std::size_t i = 0; i < at.size(); ++i)
            std::memcpy(picked + 4 * i, pixels + 4 * static_cast<std::size_t>(at[i]), 4);
        return;
    }
    if (bytes == 1) {
        for (std::size_t i = 0; i < at.size(); ++i) picked[i] = pixels[at[i]];
        return;
    }
    const auto n = static_cast<std::size_t>(bytes);
    for (std::size_t i = 0; i < at.size(); ++i)
        std::memcpy(picked + n * i, pixels + n * static_cast<std::size_t>(at[i]), n);
}

// The pixels must already have the kept format's size, depth_ bytes each. scratch_ is overwritten
// by each wanted row, so calls on one Sampler must not overlap.
void Sampler::putRow(int row, const uchar* pixels)
{
    if (!wants(row)) return;
    pick(row, pixels, depth_, scratch_.data());
    putPicked(row, scratch_.data());
}

}  // namespace pictures
