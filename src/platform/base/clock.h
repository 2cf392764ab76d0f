#pragma once
// The program's clock: monotonic time counted in days.

namespace platform {

inline constexpr double secondsPerDay = 86400.0;

// Monotonic time in days, with the fraction of the day.
double now();

}  // namespace platform
