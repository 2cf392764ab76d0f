#pragma once
// The screen's colour profile: the _ICC_PROFILE property of the X root
// window, where a colour manager has set one.
#include <vector>

namespace platform::x11 {

// The profile's bytes; empty off X, without the property, for a property
// larger than a profile can be, or when the X server does not answer within
// a short time. Only on the window thread.
std::vector<unsigned char> screenProfile();

}  // namespace platform::x11
