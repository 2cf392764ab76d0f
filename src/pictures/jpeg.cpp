#include "pictures/jpeg.h"

#include "platform/errors.h"
#include "pictures/picture.h"

#include <QSysInfo>

#include <sys/mman.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>
#include <jerror.h>

namespace pictures {

using platform::Error;

namespace {

// A complete JPEG spends at least one bit on each 8 x 8 block of its most
// finely sampled component, so it holds at most 512 pixels per byte. We
// allow 64 times that, so a file cut short to 1/64 of its minimal size still
// loads; a header claiming more pixels than that is a lie we do not allocate for.
constexpr std::int64_t kMaxPixelsPerByte = 512 * 64;

constexpr int kPaletteColours = 236;

// A bound on decoding work. Every scan makes the decoder walk all blocks of
// its components, whether the file spends bytes on them or not, so a small
// progressive file that repeats its scans can keep the decoder busy for
// minutes. The scans that common encoders write visit about 5 to 8 times the
// picture's blocks in all; we allow 16 times, so a decode costs at most a
// small multiple of an ordinary file of the same size (the setup of a scan
// is cheap beside its blocks). A file past the bound fails with
// JERR_BAD_PROGRESSION, libjpeg's code for a progression it will not decode.
constexpr std::int64_t kMaxBlockPasses = 16;

// libjpeg reports errors through error_exit, which must not return. We jump
// back with longjmp, and only into the small functions below: their frames
// hold nothing with a destructor, so no C++ cleanup is skipped. They return
// a flag; the callers turn failures into exceptions.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

extern "C" void jumpOnError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

extern "C" void ignoreMessage(j_common_ptr, int) {}
extern "C" void ignoreOutput(j_common_ptr) {}

// Counts the blocks each new scan will visit; libjpeg calls it before every
// step of input, so a scan past the bound is refused before it is decoded.
struct ScanGuard {
    jpeg_progress_mgr pub;
    int lastScan;
    std::int64_t visits;
    std::int64_t budget;
};

extern "C" void watchScans(j_common_ptr common)
{
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* guard = reinterpret_cast<ScanGuard*>(common->progress);
    if (cinfo->input_scan_number == guard->lastScan) return;
    guard->lastScan = cinfo->input_scan_number;
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[i];
        guard->visits += static_cast<std::int64_t>(comp->width_in_blocks) * comp->height_in_blocks;
    }
    if (guard->visits > guard->budget) ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    ScanGuard scans;
};

// Arms the bound on scans; the header has been read, so the blocks are known.
void guardScans(Decoder* dec)
{
    std::int64_t blocks = 0;
    for (int i = 0; i < dec->cinfo.num_components; ++i) {
        const jpeg_component_info& comp = dec->cinfo.comp_info[i];
        blocks += static_cast<std::int64_t>(comp.width_in_blocks) * comp.height_in_blocks;
    }
    dec->scans = {};
    dec->scans.pub.progress_monitor = watchScans;
    dec->scans.budget = kMaxBlockPasses * blocks;
    dec->cinfo.progress = &dec->scans.pub;
}

void initErrors(Decoder* dec)
{
    jpeg_std_error(&dec->err.pub);
    dec->err.pub.error_exit = jumpOnError;
    dec->err.pub.emit_message = ignoreMessage;
    dec->err.pub.output_message = ignoreOutput;
    dec->cinfo.err = &dec->err.pub;
}

bool createAndReadHeader(Decoder* dec, const unsigned char* data, unsigned long size)
{
    if (setjmp(dec->err.jump)) return false;
    jpeg_create_decompress(&dec->cinfo);
    jpeg_mem_src(&dec->cinfo, data, size);
    jpeg_read_header(&dec->cinfo, TRUE);
    return true;
}

bool startDecompress(Decoder* dec)
{
    if (setjmp(dec->err.jump)) return false;
    jpeg_start_decompress(&dec->cinfo);
    return true;
}

// Decodes every row straight into the caller's buffer.
bool readRows(Decoder* dec, unsigned char* bits, std::size_t stride)
{
    if (setjmp(dec->err.jump)) return false;
    jpeg_decompress_struct* cinfo = &dec->cinfo;
    JSAMPROW rows[16];
    while (cinfo->output_scanline < cinfo->output_height) {
        JDIMENSION n = cinfo->output_height - cinfo->output_scanline;
        if (n > 16) n = 16;
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = bits + (cinfo->output_scanline + i) * stride;
        jpeg_read_scanlines(cinfo, rows, n);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// Owns the libjpeg state; destroying it is safe in every state after creation.
class DecoderGuard {
public:
    DecoderGuard() { initErrors(&dec_); }
    ~DecoderGuard() { jpeg_destroy_decompress(&dec_.cinfo); }
    DecoderGuard(const DecoderGuard&) = delete;
    DecoderGuard& operator=(const DecoderGuard&) = delete;
    Decoder* get() { return &dec_; }
    int code() const { return dec_.err.pub.msg_code; }

private:
    Decoder dec_{};
};

// The decoded picture's memory, mapped directly and backed by huge pages
// where the system allows it: a 24-megapixel picture otherwise costs some
// 23000 page faults, which took longer than decoding it.
QImage allocateImage(int w, int h, QImage::Format format)
{
    const int depth = format == QImage::Format_RGB32 ? 4 : 1;
    const auto bytesPerLine = static_cast<qsizetype>((w * depth + 3) & ~3);
    struct Block {
        void* p;
        std::size_t n;
    };
    const auto n = static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(h);
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return QImage();
    ::madvise(p, n, MADV_HUGEPAGE);
    auto* block = new Block{p, n};
    return QImage(
        static_cast<uchar*>(p), w, h, bytesPerLine, format,
        [](void* info) {
            auto* b = static_cast<Block*>(info);
            ::munmap(b->p, b->n);
            delete b;
        },
        block);
}

std::string errorText(int code) { return "JPEG-Fehlernr. " + std::to_string(code); }

}  // namespace

void JpegPicture::loadFromFile(const std::string& path)
{
    std::vector<unsigned char> data;
    try {
        data = readWholeFile(path);
    } catch (const FileTooLarge&) {
        throw Error(errorText(JERR_IMAGE_TOO_BIG));
    }
    loadFromMemory(std::move(data));
}

void JpegPicture::loadFromMemory(std::vector<unsigned char> data)
{
    data_.clear();
    width_ = height_ = 0;
    grayscale_ = false;
    if (data.empty()) return;

    DecoderGuard dec;
    if (!createAndReadHeader(dec.get(), data.data(), static_cast<unsigned long>(data.size())))
        throw Error(errorText(dec.code()));
    const jpeg_decompress_struct& cinfo = dec.get()->cinfo;
    const std::int64_t w = cinfo.image_width;
    const std::int64_t h = cinfo.image_height;
    if (!pictureSizeAllowed(w, h) ||
        w * h > kMaxPixelsPerByte * static_cast<std::int64_t>(data.size()))
        throw Error(errorText(JERR_IMAGE_TOO_BIG));
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
    grayscale_ = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    data_ = std::move(data);
}

QImage JpegPicture::decode(bool fewColours)
{
    // The bytes go when we return, whatever happens.
    std::vector<unsigned char> data;
    data.swap(data_);
    if (data.empty()) return QImage();

    auto fail = [](int code) { return Error(errorText(code) + "."); };
    DecoderGuard dec;
    jpeg_decompress_struct& cinfo = dec.get()->cinfo;
    if (!createAndReadHeader(dec.get(), data.data(), static_cast<unsigned long>(data.size())))
        throw fail(dec.code());
    guardScans(dec.get());

    const bool indexed = grayscale_ || fewColours;
    if (indexed) {
        cinfo.out_color_space = grayscale_ ? JCS_GRAYSCALE : JCS_RGB;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = kPaletteColours;
    } else {
        // Format_RGB32 in memory, so painting needs no conversion.
        cinfo.out_color_space =
            QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    }
    if (!startDecompress(dec.get())) throw fail(dec.code());

    QImage img = allocateImage(static_cast<int>(cinfo.output_width),
                               static_cast<int>(cinfo.output_height),
                               indexed ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    if (img.isNull()) throw fail(JERR_OUT_OF_MEMORY);
    if (indexed) {
        QList<QRgb> table;
        for (int i = 0; i < cinfo.actual_number_of_colors; ++i) {
            if (cinfo.out_color_components == 1) {
                const int v = cinfo.colormap[0][i];
                table.append(qRgb(v, v, v));
            } else {
                table.append(qRgb(cinfo.colormap[0][i], cinfo.colormap[1][i], cinfo.colormap[2][i]));
            }
        }
        img.setColorTable(table);
    }
    if (!readRows(dec.get(), img.bits(), static_cast<std::size_t>(img.bytesPerLine())))
        throw fail(dec.code());
    return img;
}

}  // namespace pictures
