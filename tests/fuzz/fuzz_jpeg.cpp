// JPEG reading on arbitrary bytes: the header, the EXIF orientation, the
// embedded colour profile and the decode kept at a display size as the
// viewer keeps it, CMYK included. The input's last bit picks the palette
// decode used on 8-bit displays.
#include "fuzz_screen.h"
#include "fuzz_sizing.h"
#include "memorysource.h"
#include "pictures/jpeg.h"
#include "platform/base/errors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QSize area = fuzzArea(data, size);
    QSize kept;
    pictures::Decoded jpeg;
    try {
        jpeg = pictures::readJpeg(
            testsupport::MemorySource(data, size),
            [&](QSize upright) {
                kept = fuzzKeptSize(upright, area);
                return kept;
            },
            size > 0 && (data[size - 1] & 1), nullptr, &fuzzScreen(data, size));
    } catch (const platform::Error&) {
        return 0;
    }
    checkKept(jpeg.image, kept);
    return 0;
}
