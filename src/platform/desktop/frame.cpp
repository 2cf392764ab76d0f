/*
 * The first source at hand wins, and only the fallback at the end is marked as not known.
 */
#include "platform/desktop/frame.h"

namespace platform {

Frame reckonFrame(bool managerRuns, const std::optional<QMargins>& own, const std::optional<QMargins>& learnt)
{
    if (!managerRuns) return {};
    if (own) return {*own, true};
    if (learnt) return {*learnt, true};
    return {assumedFrame, false};
}

}  // namespace platform
