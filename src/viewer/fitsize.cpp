#include "viewer/fitsize.h"

#include <cmath>

namespace viewer {

namespace {

// An extended-precision constant, so each step subtracts the nearest long
// double to 1/1000 and the difference is rounded to double only on storing.
constexpr long double step = 0.001L;

// Beyond this many steps f is below zero and every product is at most 0, so
// non-negative limits are met; negative ones never would be.
constexpr int maxsteps = 1000;

int roundeven(long double v)
{
    // The default rounding mode rounds halves to the even neighbour.
    return static_cast<int>(std::nearbyintl(v));
}

}  // namespace

FitSize fitsize(int w, int h, int maxh, int maxw, bool allowdouble)
{
    FitSize r;
    if (w > maxw || h > maxh) {
        r.stretch = true;
        const long double lw = w;
        const long double lh = h;
        double f = 1.0;
        int k = 0;
        do {
            f = static_cast<double>(static_cast<long double>(f) - step);
            ++k;
        } while (!(lw * f <= maxw && lh * f <= maxh) && k < maxsteps);
        r.height = roundeven(lh * f);
        r.width = roundeven(lw * f);
        return r;
    }
    r.width = w;
    r.height = h;
    if (allowdouble && 2 * w < maxw && 2 * h < maxh) {
        r.stretch = true;
        r.width = 2 * w;
        r.height = 2 * h;
    }
    return r;
}

}  // namespace viewer
