#pragma once
// JPEG pictures through libjpeg, read from the file in chunks.
//
// The header is read first: a header libjpeg rejects throws
// platform::Error("JPEG-Fehlernr. N") with libjpeg's message code N, as does
// one whose size exceeds the limits in picture.h or that claims more pixels
// than a file of its length could plausibly hold (N = JERR_IMAGE_TOO_BIG).
// An EXIF Orientation of 2 to 8 turns the picture upright: the size handed
// back and the kept picture are the upright ones. It is read from the first
// APP1 block that starts with "Exif"; no other marker data is kept.
//
// Then the whole picture is decoded at full size with libjpeg's default
// (most accurate) settings, row by row in order, and only the rows and
// columns the kept size shows are kept (see sampling.h). Greyscale gives
// Format_Indexed8 with at most 236 grey levels, colour Format_RGB32 or, with
// fewColours (displays of 8 bits or fewer), Format_Indexed8 with at most 236
// colours. CMYK and YCCK are converted to RGB: with an Adobe marker the
// values are inverted (as Adobe's programs write them), without one they are
// ink amounts.
//
// With a screen profile and not fewColours, the kept pixels are converted
// from the picture's embedded profile (its APP2 chunks) to the screen's, see
// colour.h; CMYK with a CMYK profile goes through it instead of the formula.
// Without a screen profile the values are kept as decoded.
//
// A failure while decoding leaves the image null and puts "JPEG-Fehlernr.
// N." (with the full stop) into decodeError. A file whose scans together
// visit more than 16 times the picture's blocks fails with N =
// JERR_BAD_PROGRESSION, so a small file cannot keep the decoder busy far
// beyond an ordinary one. Decoder warnings are ignored: a truncated file
// decodes what is there. An empty file is a 0 x 0 picture. Nothing is
// decoded when the kept size is empty.
#include "pictures/colour.h"
#include "pictures/picture.h"

#include <atomic>
#include <cstdint>

namespace pictures {

// libjpeg's memory for one decode, above all a progressive picture's
// coefficients (about 3 bytes a pixel for colour with chroma halved both
// ways): a quarter of the machine's memory, never under 1 GiB. A picture
// that needs more fails with "JPEG-Fehlernr. N." (N = JERR_NO_BACKING_STORE).
std::int64_t decoderMemoryCap();
// The cap on a machine with this much memory (0: unknown).
std::int64_t decoderMemoryCapFor(std::int64_t physicalBytes);
// Tests make the cap small; 0 gives back the machine's.
void setDecoderMemoryCap(std::int64_t bytes);

Decoded readJpeg(const ByteSource& in, const Sizing& sizing, bool fewColours,
                 const std::atomic<bool>* cancel = nullptr, const colour::ScreenProfile* screen = nullptr);

}  // namespace pictures
