// JPEG loading on arbitrary bytes: the header stage and the full decode.
// The input's last bit picks the palette decode used on 8-bit displays.
#include "platform/errors.h"
#include "pictures/jpeg.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pictures::JpegPicture jpeg;
    try {
        jpeg.loadFromMemory(std::vector<unsigned char>(data, data + size));
    } catch (const platform::Error&) {
        return 0;
    }
    try {
        const QImage img = jpeg.decode(size > 0 && (data[size - 1] & 1));
        if (!img.isNull() && (img.width() != jpeg.width() || img.height() != jpeg.height()))
            __builtin_trap();
    } catch (const platform::Error&) {
    }
    return 0;
}
