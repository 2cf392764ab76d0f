#pragma once
// Folders, files and pictures the tests share; no GoogleTest, so that the
// tests without a QApplication can use them too.
#include <QImage>
#include <QSize>

#include <array>
#include <string>
#include <vector>

namespace testsupport {

// A fresh temporary folder, removed with everything below it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Always ends in "/".
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes (or replaces) the file; throws std::runtime_error when it cannot.
// Names are bytes, not text.
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);

// The scan's closing report when something could not be read.
extern const std::string closingReport;

// The warning text for libjpeg's message code (JERR_...): as a file's header
// fails; a failure while decoding adds a full stop.
std::string jpegErrorText(int code);

// 76 bytes of an RLE8 BMP whose header claims 16132 x 4099 pixels: four
// colours (yellow first), one row of two runs (indexes 255 and 160, beyond
// the palette) at the bottom, then the end of the bitmap.
std::vector<unsigned char> hugeRleBmp();

// A 48 x 32 picture of 2 x 2 cells of 24 x 16 pixels, each its own colour,
// so where the corners go tells every EXIF orientation apart.
QImage cornerCells();

struct Upright {
    QSize size;
    std::array<QRgb, 4> corners;  // top left, top right, bottom left, bottom right
};

// cornerCells() with EXIF orientation 1 to 8, turned upright.
Upright uprightCells(int orientation);

}  // namespace testsupport
