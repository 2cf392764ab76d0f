#pragma once
// The primary screen as Qt reports it.

namespace platform {

// Primary screen in device pixels, and its colour depth in bits per pixel.
// The ratio of device to logical pixels (1 where the desktop is not scaled).
double screenPixelRatio();
int screenWidth();
int screenHeight();
int screenDepth();

}  // namespace platform
