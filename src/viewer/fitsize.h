#pragma once
// The display size of a picture within an area: natural size when it fits,
// doubled when it is small enough, otherwise shrunk in steps of 1/1000.
#include <limits>

// The shrink factor is accumulated and multiplied in x87 extended precision;
// the sizes it gives differ from plain double arithmetic by a pixel at the
// rounding halves, so we refuse to build where long double is anything else.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended type (64-bit mantissa)");

namespace viewer {

struct FitSize {
    int width = 0;
    int height = 0;
    bool stretch = false;
    bool operator==(const FitSize&) const = default;
};

// w, h: the picture; maxh before maxw, the order fit2image takes them in.
FitSize fitsize(int w, int h, int maxh, int maxw, bool allowdouble);

}  // namespace viewer
