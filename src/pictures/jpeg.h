#pragma once
// A JPEG picture, read in two stages: loading keeps the file's bytes and
// decodes only the header (width, height, colour space); decode() turns the
// bytes into pixels and then drops them.
//
// Errors (platform::Error): the header stage throws "JPEG-Fehlernr. N" with
// libjpeg's message code N, decode() throws "JPEG-Fehlernr. N." (with the
// full stop). A header whose size exceeds the limit in picture.h, or that
// claims more pixels than a file of its length could plausibly hold, is
// refused with N = JERR_IMAGE_TOO_BIG before anything is allocated. A file
// whose scans together visit more than 16 times the picture's blocks fails
// in decode() with N = JERR_BAD_PROGRESSION, so a small file cannot keep the
// decoder busy far beyond an ordinary one.
// Decoder warnings are ignored: a truncated file decodes what is there.
// An empty file is a 0 x 0 picture.
#include <QImage>

#include <cstddef>
#include <string>
#include <vector>

namespace pictures {

class JpegPicture {
public:
    void loadFromFile(const std::string& path);
    void loadFromMemory(std::vector<unsigned char> data);

    int width() const { return width_; }
    int height() const { return height_; }
    bool grayscale() const { return grayscale_; }
    // Whether there are still undecoded file bytes.
    bool hasData() const { return !data_.empty(); }

    // Decodes at full size with libjpeg's most accurate settings:
    // greyscale to Format_Indexed8 with at most 236 grey levels; colour to
    // Format_RGB32, or with fewColours to Format_Indexed8 with at most 236
    // colours (for displays of 8 bits per pixel or fewer). The file's bytes
    // are released afterwards, also on failure. Null for a 0 x 0 picture.
    QImage decode(bool fewColours);

private:
    std::vector<unsigned char> data_;
    int width_ = 0;
    int height_ = 0;
    bool grayscale_ = false;
};

}  // namespace pictures
