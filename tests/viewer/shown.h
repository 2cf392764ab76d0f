#pragma once
#include "viewer/picview_unit.h"

#include "testsupport.h"

#include <functional>

namespace viewertest {

// Calls anzeigen(n) and, once the viewer is on screen, runs `settle` and
// then `inside`; the viewer is closed afterwards whatever `inside` did.
// Whether it was shown.
inline bool whileShown(Tpicview& view, int n, const std::function<void()>& settle,
                       const std::function<void()>& inside)
{
    bool ran = false;
    testsupport::WhenModal once(&view, [&] {
        ran = true;
        settle();
        inside();
        if (view.isVisible()) view.close();
    });
    view.anzeigen(n);
    return ran;
}

}  // namespace viewertest
