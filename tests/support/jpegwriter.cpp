/*
 * Compresses pixels to JPEG in memory and builds EXIF data byte by byte. The encoders for images
 * and CMYK pixels only choose options and supply a function that fills one row; compressJpeg owns
 * the row buffer and the result, and compress drives libjpeg. A libjpeg error jumps back into
 * compress, which returns false, and only then does compressJpeg throw. The EXIF block can go in
 * through the options' app1 or be spliced into a finished JPEG.
 */
#include "jpegwriter.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

// pub must stay the first member: libjpeg keeps only a pointer to it, which jumpBack casts back to
// the whole struct.
struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf back;
};

[[noreturn]] void jumpBack(j_common_ptr cinfo)
{
    // libjpeg's own handler would end the process.
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->back, 1);
}

// Lives in the caller's frame, so the message is still there after the jump and can be thrown.
struct Output {
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

// Only trivially destructible objects live between setjmp and longjmp.
bool compress(int w, int h, int components, J_COLOR_SPACE input, const JpegOptions& options,
              const std::function<void(int, unsigned char*)>& row, unsigned char* line, Output& out)
{
    jpeg_compress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpBack;
    // Returns 0 when set up and 1 when jumpBack lands here. It comes before jpeg_create_compress
    // because that call can already report an error.
    if (setjmp(err.back)) {
        (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), out.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out.buf, &out.size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = components;
    cinfo.in_color_space = input;
    // Needs in_color_space, and resets the other parameters, so every option is applied after it.
    jpeg_set_defaults(&cinfo);
    if (options.stored != JCS_UNKNOWN) {
        jpeg_set_colorspace(&cinfo, options.stored);
        // jpeg_set_colorspace sets this flag itself, so the option has to come second.
        cinfo.write_Adobe_marker = options.adobe ? TRUE : FALSE;
    }
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    // Component 0 is 2 x 2 by default for YCbCr and the chroma 1 x 1; with all at 1 x 1 nothing is
    // halved.
    if (options.fullChroma) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    // The scan script depends on the components and the stored colour space, so both must be
    // settled by now.
    if (options.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers are accepted only between jpeg_start_compress, which writes the file header, and the
    // first scanline.
    if (!options.app1.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, options.app1.data(), static_cast<unsigned int>(options.app1.size()));
    // jpeg_write_scanlines advances next_scanline, so the one line buffer is filled anew for each
    // row.
    while (cinfo.next_scanline < cinfo.image_height) {
        row(static_cast<int>(cinfo.next_scanline), line);
        JSAMPROW r = line;
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

Bytes compressJpeg(int w, int h, int components, J_COLOR_SPACE input, const JpegOptions& options,
                   const std::function<void(int y, unsigned char* row)>& row)
{
    std::vector<unsigned char> line(static_cast<std::size_t>(w) * static_cast<std::size_t>(components));
    Output out;
    const bool done = compress(w, h, components, input, options, row, line.data(), out);
    Bytes bytes;
    // jpeg_finish_compress has stored the final buffer and size, so they are read only on success.
    if (done) bytes.assign(out.buf, out.buf + out.size);
    std::free(out.buf);
    if (!done) throw std::runtime_error(out.message);
    return bytes;
}

Bytes encodeJpeg(const QImage& img, bool grey, bool progressive, int quality, bool fullChroma)
{
    JpegOptions options;
    options.quality = quality;
    options.progressive = progressive;
    options.fullChroma = fullChroma;
    return compressJpeg(img.width(), img.height(), grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_RGB, options,
                        [&](int y, unsigned char* row) {
                            for (int x = 0; x < img.width(); ++x) {
                                const QRgb c = img.pixel(x, y);
                                if (grey) {
                                    // qGray weighs the channels 11, 16 and 5 parts in 32: (220,
                                    // 30, 30) becomes 3050 / 32 = 95.
                                    row[x] = static_cast<unsigned char>(qGray(c));
                                } else {
                                    row[3 * x] = static_cast<unsigned char>(qRed(c));
                                    row[3 * x + 1] = static_cast<unsigned char>(qGreen(c));
                                    row[3 * x + 2] = static_cast<unsigned char>(qBlue(c));
                                }
                            }
                        });
}

Bytes encodeCmyk(const std::vector<std::array<unsigned char, 4>>& pixels, int w, int h, J_COLOR_SPACE stored,
                 bool adobe)
{
    JpegOptions options;
    options.quality = 100;
    options.stored = stored;
    options.adobe = adobe;
    return compressJpeg(w, h, 4, JCS_CMYK, options,
                        [&](int y, unsigned char* row) {
                            // Each array is one pixel, so a row is contiguous: with w = 3, row 2
                            // starts at pixel 6 and takes 12 bytes. pixels must hold w * h
                            // entries.
                            std::memcpy(row,
                                        pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)].data(),
                                        static_cast<std::size_t>(w) * 4);
                        });
}

Bytes exifBlock(int orientation, bool bigEndian, bool withMake)
{
    Bytes b{'E', 'x', 'i', 'f', 0, 0};
    // Orientation 6 becomes 00 06 big-endian and 06 00 little-endian.
    auto u16 = [&](unsigned v) {
        const unsigned char hi = static_cast<unsigned char>(v >> 8), lo = static_cast<unsigned char>(v);
        b.insert(b.end(), bigEndian ? std::initializer_list<unsigned char>{hi, lo}
                                    : std::initializer_list<unsigned char>{lo, hi});
    };
    auto u32 = [&](std::uint32_t v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    b.insert(b.end(), bigEndian ? std::initializer_list<unsigned char>{'M', 'M'}
                                : std::initializer_list<unsigned char>{'I', 'I'});
    u16(42);
    // The directory's offset, counted from the byte order mark and not from "Exif": 2 + 2 + 4 = 8,
    // directly behind this field.
    u32(8);
    u16(withMake ? 2 : 1);
    if (withMake) {
        u16(0x010F);  // Make, 4 ASCII bytes
        u16(2);
        u32(4);
        // Four bytes fit in the entry's value field, so they stand there instead of an offset, and
        // the byte order does not touch them.
        b.insert(b.end(), {'C', 'a', 'm', 0});
    }
    u16(0x0112);  // Orientation, one SHORT
    u16(3);
    u32(1);
    u16(static_cast<unsigned>(orientation));
    // A SHORT takes the first two bytes of the four-byte value field; this fills the rest.
    u16(0);
    // No further directory follows. The block is 44 bytes long with Make and 32 without.
    u32(0);
    return b;
}

Bytes withApp1(const Bytes& jpeg, const Bytes& body)
{
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // The segment length counts its own two bytes but not the marker: a 44-byte body gives 46,
    // written 00 2E.
    const std::size_t len = body.size() + 2;
    out.insert(out.end(), {0xFF, 0xE1, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)});
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace testsupport
