#pragma once
// Writes Windows BMP files (40-byte info header, bottom-up rows), for tests
// and the demo's pictures.
#include <QImage>

#include <string>
#include <vector>

namespace testsupport {

// Format_Indexed8 images become 8-bit palette files (the image's colour
// table, at most 256 entries); every other format becomes 24 bits per pixel.
std::vector<unsigned char> encodeBmp(const QImage& image);

// Throws platform::Error("Datei <path> kann nicht geöffnet werden") when the
// file cannot be written.
void writeBmp(const std::string& path, const QImage& image);

}  // namespace testsupport
