#pragma once
// Application-wide services the windows rely on: event dispatch, modal
// display, the program file, the screen and the clock.
#include <functional>
#include <string>

class QWidget;

namespace platform {

// Dispatches every event that is pending now, then returns.
void processMessages();

// While on, every modal display closes again as soon as it has appeared.
void setModalsCloseAtOnce(bool on);
bool modalsCloseAtOnce();

// Shows w modal to the whole application and returns once it is hidden.
// onShown runs right after w has appeared, before the wait.
void showModal(QWidget* w, const std::function<void()>& onShown = {});

// Full path of the running program file, as bytes.
std::string programFilePath();
// Tests put the program somewhere else; an empty path restores the real one.
void setProgramFilePath(const std::string& path);

// Primary screen in device pixels, and its colour depth in bits per pixel.
// The ratio of device to logical pixels (1 where the desktop is not scaled).
double screenPixelRatio();
int screenWidth();
int screenHeight();
int screenDepth();

inline constexpr double secondsPerDay = 86400.0;

// Monotonic time in days, with the fraction of the day.
double now();

}  // namespace platform
