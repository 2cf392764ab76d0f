// The BMP reader on arbitrary bytes, kept at a display size as the viewer
// keeps it and converted from an embedded colour profile: it may refuse them, never crash, and its work stays bounded by
// the input's length and the kept size.
#include "fuzz_screen.h"
#include "fuzz_sizing.h"
#include "memorysource.h"
#include "pictures/bmp.h"
#include "platform/base/errors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QSize area = fuzzArea(data, size);
    QSize kept;
    pictures::Decoded bmp;
    try {
        bmp = pictures::readBmp(testsupport::MemorySource(data, size), [&](QSize upright) {
            kept = fuzzKeptSize(upright, area);
            return kept;
        }, nullptr, &fuzzScreen(data, size));
    } catch (const platform::Error&) {
        return 0;
    }
    checkKept(bmp.image, kept);
    return 0;
}
