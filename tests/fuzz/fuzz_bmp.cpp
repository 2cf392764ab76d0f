// The BMP reader on arbitrary bytes: it may refuse them, never crash.
#include "pictures/bmp.h"
#include "platform/errors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pictures::Bitmap bmp;
    try {
        bmp.loadFromMemory(data, size);
    } catch (const platform::Error&) {
        return 0;
    }
    const QImage& img = bmp.image();
    if (!img.isNull() && (img.width() != bmp.width() || img.height() != bmp.height())) __builtin_trap();
    // Touch the last pixel so a short allocation would show.
    if (!img.isNull()) (void)img.pixel(img.width() - 1, img.height() - 1);
    return 0;
}
