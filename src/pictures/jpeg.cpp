#include "pictures/jpeg.h"

#include "pictures/colour.h"
#include "pictures/exif.h"
#include "pictures/sampling.h"
#include "platform/base/errors.h"

#include <QSysInfo>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace pictures {

using platform::Error;

namespace {

// A complete JPEG spends at least one bit on each 8 x 8 block of its most
// finely sampled component, so it holds at most 512 pixels per byte. We
// allow 64 times that, so a file cut short to 1/64 of its minimal size still
// loads; a header claiming more pixels than that is a lie we do not decode.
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

// libjpeg's own memory: a progressive picture keeps all its coefficients
// (2 bytes a sample: about 3 bytes a pixel with chroma halved both ways,
// 72 MB for 24 megapixels, 1.5 GB for 500), and the palette of an 8-bit
// display needs the whole picture first. Beyond the cap a decode fails with
// libjpeg's code for the backing store it has not got, instead of taking the
// machine's memory. A quarter of the machine's memory, and at least 1 GiB
// (every picture of up to 134 megapixels).
constexpr std::int64_t kMinDecoderMemory = std::int64_t{1} << 30;
std::atomic<std::int64_t> g_decoderMemoryCap{0};

constexpr std::size_t kChunk = 64 * 1024;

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
// It is also where a cancelled decode stops, even inside a long scan.
struct ScanGuard {
    jpeg_progress_mgr pub;
    int lastScan;
    std::int64_t visits;
    std::int64_t budget;
    const std::atomic<bool>* cancel;
    bool cancelled;
};

extern "C" void watchScans(j_common_ptr common)
{
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* guard = reinterpret_cast<ScanGuard*>(common->progress);
    if (isCancelled(guard->cancel)) {
        guard->cancelled = true;
        ERREXIT(cinfo, JERR_BAD_PROGRESSION);
    }
    if (cinfo->input_scan_number == guard->lastScan) return;
    guard->lastScan = cinfo->input_scan_number;
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[i];
        guard->visits += static_cast<std::int64_t>(comp->width_in_blocks) * comp->height_in_blocks;
    }
    if (guard->visits > guard->budget) ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

// Feeds libjpeg from a ByteSource in chunks. At the end of the data it
// warns and ends the picture, as libjpeg's own sources do. A read that
// failed is noted in `failed` and then looks like the end of the data: no
// exception and no jump may pass through libjpeg or the marker readers, so
// the callers check `failed` when libjpeg returns.
struct Source {
    jpeg_source_mgr pub;
    const ByteSource* in;
    std::uint64_t pos;
    bool failed;
    JOCTET buffer[kChunk];
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

extern "C" void initSource(j_decompress_ptr) {}
extern "C" void termSource(j_decompress_ptr) {}

extern "C" boolean fillInput(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    std::size_t n = 0;
    if (!src->failed) {
        try {
            n = src->in->read(src->pos, src->buffer, kChunk);
        } catch (...) {
            src->failed = true;
        }
    }
    if (n == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = kEndOfImage;
        src->pub.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    src->pos += n;
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

extern "C" void skipInput(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    if (count <= 0) return;
    const auto n = static_cast<std::size_t>(count);
    if (n <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        return;
    }
    src->pos += n - src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
}

// The first APP1 block that starts with "Exif\0\0", for the orientation.
struct ExifBlock {
    bool found;
    std::size_t size;
    JOCTET data[0xFFFF - 2];
};

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    ScanGuard scans;
    Source source;
    ExifBlock exif;
    colour::IccChunks* icc = nullptr;  // APP2 chunks go here when colours are managed
};

// One byte of the segment in hand. Our source never suspends: at the end of
// the data it hands out an end-of-image marker.
unsigned nextByte(j_decompress_ptr cinfo)
{
    jpeg_source_mgr* src = cinfo->src;
    if (src->bytes_in_buffer == 0) src->fill_input_buffer(cinfo);
    --src->bytes_in_buffer;
    return *src->next_input_byte++;
}

// Reads an APP1 segment. Only the first Exif block is kept, in the decoder's
// own buffer; every other one (XMP, later Exif blocks, any number of them)
// is skipped unread, so a file full of them costs no memory.
extern "C" boolean readApp1(j_decompress_ptr cinfo)
{
    ExifBlock& exif = static_cast<Decoder*>(cinfo->client_data)->exif;
    const unsigned hi = nextByte(cinfo);
    long left = static_cast<long>(hi << 8 | nextByte(cinfo)) - 2;  // the length counts itself
    static const JOCTET kName[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!exif.found && left >= static_cast<long>(sizeof kName)) {
        std::size_t n = 0;
        for (; n < sizeof kName; ++n) exif.data[n] = static_cast<JOCTET>(nextByte(cinfo));
        left -= static_cast<long>(n);
        if (std::memcmp(exif.data, kName, sizeof kName) == 0) {
            for (; left > 0; --left) exif.data[n++] = static_cast<JOCTET>(nextByte(cinfo));
            exif.size = n;
            exif.found = true;
        }
    }
    if (left > 0) cinfo->src->skip_input_data(cinfo, left);
    return TRUE;
}

// Reads an APP2 segment and hands it to the colour profile's chunks, which
// keep only ICC_PROFILE chunks and at most 255 of them.
extern "C" boolean readApp2(j_decompress_ptr cinfo)
{
    const unsigned hi = nextByte(cinfo);
    const long n = static_cast<long>(hi << 8 | nextByte(cinfo)) - 2;  // the length counts itself
    if (n <= 0) return TRUE;
    std::vector<unsigned char> body;
    try {
        body.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        cinfo->src->skip_input_data(cinfo, n);  // shown without its profile then
        return TRUE;
    }
    for (unsigned char& b : body) b = static_cast<unsigned char>(nextByte(cinfo));
    static_cast<Decoder*>(cinfo->client_data)->icc->add(body.data(), body.size());
    return TRUE;
}

// Arms the bound on scans; the header has been read, so the blocks are known.
void guardScans(Decoder* dec, const std::atomic<bool>* cancel)
{
    std::int64_t blocks = 0;
    for (int i = 0; i < dec->cinfo.num_components; ++i) {
        const jpeg_component_info& comp = dec->cinfo.comp_info[i];
        blocks += static_cast<std::int64_t>(comp.width_in_blocks) * comp.height_in_blocks;
    }
    dec->scans = {};
    dec->scans.pub.progress_monitor = watchScans;
    dec->scans.budget = kMaxBlockPasses * blocks;
    dec->scans.cancel = cancel;
    dec->cinfo.progress = &dec->scans.pub;
}

bool readHeader(Decoder* dec, colour::IccChunks* icc)
{
    if (setjmp(dec->err.jump)) return false;
    jpeg_create_decompress(&dec->cinfo);
    dec->source.pub.init_source = initSource;
    dec->source.pub.fill_input_buffer = fillInput;
    dec->source.pub.skip_input_data = skipInput;
    dec->source.pub.resync_to_restart = jpeg_resync_to_restart;
    dec->source.pub.term_source = termSource;
    dec->cinfo.src = &dec->source.pub;
    dec->cinfo.client_data = dec;
    dec->exif.found = false;
    jpeg_set_marker_processor(&dec->cinfo, JPEG_APP0 + 1, readApp1);
    dec->icc = icc;
    if (icc) jpeg_set_marker_processor(&dec->cinfo, JPEG_APP0 + 2, readApp2);
    jpeg_read_header(&dec->cinfo, TRUE);
    return true;
}

// Decodes at once share the cap, as the look-ahead decodes several
// pictures side by side: what a decode holds for the whole picture (a
// progressive picture's coefficients, an 8-bit display's whole picture for
// its palette) is taken from it before the decode starts, and a decode that
// would pass it waits until the others have given theirs back. One alone
// always starts, and libjpeg refuses it beyond the cap as ever.
class SharedCap {
public:
    // Waits until `bytes` fit beside what the others hold; false once
    // cancel is raised meanwhile.
    bool take(std::int64_t bytes, const std::atomic<bool>* cancel)
    {
        std::unique_lock lock(mutex_);
        while (held_ > 0 && held_ + bytes > decoderMemoryCap()) {
            if (isCancelled(cancel)) return false;
            given_.wait_for(lock, std::chrono::milliseconds(10));
        }
        held_ += bytes;
        return true;
    }
    void give(std::int64_t bytes)
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        given_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable given_;
    std::int64_t held_ = 0;
};

SharedCap& sharedCap()
{
    static SharedCap cap;
    return cap;
}

// What a decode holds of the cap while it lasts; nothing for one that
// keeps only a few rows at a time.
class CapShare {
public:
    CapShare(jpeg_decompress_struct& cinfo, const std::atomic<bool>* cancel)
    {
        if (jpeg_has_multiple_scans(&cinfo))
            for (int i = 0; i < cinfo.num_components; ++i)
                bytes_ += std::int64_t{cinfo.comp_info[i].width_in_blocks} * cinfo.comp_info[i].height_in_blocks *
                          DCTSIZE2 * static_cast<std::int64_t>(sizeof(JCOEF));
        if (cinfo.quantize_colors && cinfo.two_pass_quantize)
            bytes_ += std::int64_t{cinfo.image_width} * cinfo.image_height * cinfo.num_components;
        if (bytes_ > 0 && !sharedCap().take(bytes_, cancel)) throw Cancelled();
    }
    ~CapShare()
    {
        if (bytes_ > 0) sharedCap().give(bytes_);
    }
    CapShare(const CapShare&) = delete;
    CapShare& operator=(const CapShare&) = delete;

private:
    std::int64_t bytes_ = 0;
};

bool startDecompress(Decoder* dec)
{
    if (setjmp(dec->err.jump)) return false;
    dec->cinfo.mem->max_memory_to_use = static_cast<long>(decoderMemoryCap());
    jpeg_start_decompress(&dec->cinfo);
    return true;
}

// Rounded a * b / 255.
inline int scaled(int a, int b) { return (a * b + 127) / 255; }

QRgb cmykToRgb(const JSAMPLE* p, bool inverted)
{
    if (inverted) return qRgb(scaled(p[0], p[3]), scaled(p[1], p[3]), scaled(p[2], p[3]));
    return qRgb(scaled(255 - p[0], 255 - p[3]), scaled(255 - p[1], 255 - p[3]), scaled(255 - p[2], 255 - p[3]));
}

enum class RowsEnd { Done, Failed, Cancelled };

// Decodes every row in order and hands those the sampler wants to it. CMYK
// rows are converted to RGB32 after picking, so only kept pixels are:
// through their profile (inks) when they have one, by formula otherwise.
RowsEnd readRows(Decoder* dec, Sampler* sampler, JSAMPLE* rows, std::size_t rowBytes, JSAMPLE* picked,
                 bool cmyk, bool inverted, const colour::Conversion* inks, const std::atomic<bool>* cancel)
{
    if (setjmp(dec->err.jump)) return RowsEnd::Failed;
    jpeg_decompress_struct* cinfo = &dec->cinfo;
    JSAMPROW pointers[16];
    const int batch = cinfo->rec_outbuf_height < 16 ? cinfo->rec_outbuf_height : 16;
    for (int i = 0; i < batch; ++i) pointers[i] = rows + static_cast<std::size_t>(i) * rowBytes;
    while (cinfo->output_scanline < cinfo->output_height) {
        if (isCancelled(cancel)) return RowsEnd::Cancelled;
        const int first = static_cast<int>(cinfo->output_scanline);
        const int got = static_cast<int>(jpeg_read_scanlines(cinfo, pointers, static_cast<JDIMENSION>(batch)));
        for (int i = 0; i < got; ++i) {
            if (!sampler->wants(first + i)) continue;
            if (!cmyk) {
                sampler->putRow(first + i, pointers[i]);
                continue;
            }
            sampler->pick(first + i, pointers[i], 4, picked);
            if (inks) {
                inks->toRgb32(picked, picked, sampler->picks(first + i).size());
                sampler->putPicked(first + i, picked);
                continue;
            }
            for (std::size_t k = 0; k < sampler->picks(first + i).size(); ++k) {
                const QRgb c = cmykToRgb(picked + 4 * k, inverted);
                std::memcpy(picked + 4 * k, &c, 4);
            }
            sampler->putPicked(first + i, picked);
        }
    }
    jpeg_finish_decompress(cinfo);
    return RowsEnd::Done;
}

// Owns the libjpeg state; destroying it is safe in every state after creation.
class DecoderGuard {
public:
    explicit DecoderGuard(const ByteSource& in) : dec_(std::make_unique<Decoder>())
    {
        jpeg_std_error(&dec_->err.pub);
        dec_->err.pub.error_exit = jumpOnError;
        dec_->err.pub.emit_message = ignoreMessage;
        dec_->err.pub.output_message = ignoreOutput;
        dec_->cinfo.err = &dec_->err.pub;
        dec_->source.in = &in;
        dec_->source.failed = false;
    }
    ~DecoderGuard() { jpeg_destroy_decompress(&dec_->cinfo); }
    DecoderGuard(const DecoderGuard&) = delete;
    DecoderGuard& operator=(const DecoderGuard&) = delete;
    Decoder* get() { return dec_.get(); }
    int code() const { return dec_->err.pub.msg_code; }
    bool readFailed() const { return dec_->source.failed; }

private:
    std::unique_ptr<Decoder> dec_;
};

std::string errorText(int code) { return "JPEG-Fehlernr. " + std::to_string(code); }

int orientationOf(const Decoder& dec) { return dec.exif.found ? exifOrientation(dec.exif.data, dec.exif.size) : 1; }

QList<QRgb> paletteOf(const jpeg_decompress_struct& cinfo, bool inverted)
{
    QList<QRgb> table;
    for (int i = 0; i < cinfo.actual_number_of_colors; ++i) {
        JSAMPLE c[4];
        for (int k = 0; k < cinfo.out_color_components && k < 4; ++k) c[k] = cinfo.colormap[k][i];
        switch (cinfo.out_color_components) {
        case 1: table.append(qRgb(c[0], c[0], c[0])); break;
        case 4: table.append(cmykToRgb(c, inverted)); break;
        default: table.append(qRgb(c[0], c[1], c[2])); break;
        }
    }
    return table;
}

}  // namespace

std::int64_t decoderMemoryCapFor(std::int64_t physicalBytes)
{
    return std::max(kMinDecoderMemory, physicalBytes / 4);
}

std::int64_t decoderMemoryCap()
{
    if (const std::int64_t set = g_decoderMemoryCap.load()) return set;
    static const std::int64_t machine = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        return decoderMemoryCapFor(pages > 0 && pageSize > 0 ? std::int64_t{pages} * pageSize : 0);
    }();
    return machine;
}

void setDecoderMemoryCap(std::int64_t bytes) { g_decoderMemoryCap.store(bytes); }

Decoded readJpeg(const ByteSource& in, const Sizing& sizing, bool fewColours, const std::atomic<bool>* cancel,
                 const colour::ScreenProfile* screen)
{
    Decoded out;
    if (in.size() == 0) return out;

    DecoderGuard guard(in);
    Decoder* dec = guard.get();
    jpeg_decompress_struct& cinfo = dec->cinfo;
    // The 8-bit display's palette is made from the decoded colours as they are.
    const bool manage = screen && !fewColours;
    colour::IccChunks chunks;
    const bool headerRead = readHeader(dec, manage ? &chunks : nullptr);
    if (guard.readFailed()) throw ReadFailed();
    if (!headerRead) throw Error(errorText(guard.code()));
    const std::int64_t w = cinfo.image_width;
    const std::int64_t h = cinfo.image_height;
    if (!pictureSizeAllowed(w, h) || w * h > kMaxPixelsPerByte * static_cast<std::int64_t>(in.size()))
        throw Error(errorText(JERR_IMAGE_TOO_BIG));
    const int orientation = orientationOf(*dec);
    const QSize stored(static_cast<int>(w), static_cast<int>(h));
    const QSize upright = orientation >= 5 ? stored.transposed() : stored;
    out.width = upright.width();
    out.height = upright.height();
    const QSize kept = sizing(upright);
    if (kept.isEmpty()) return out;
    if (isCancelled(cancel)) throw Cancelled();

    // A failed read is the file's failure, not a picture partly decoded.
    auto fail = [&](int code) {
        if (dec->scans.cancelled) throw Cancelled();
        if (guard.readFailed()) throw ReadFailed();
        out.image = QImage();
        out.decodeError = errorText(code) + ".";
        return out;
    };
    guardScans(dec, cancel);
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool inverted = cinfo.saw_Adobe_marker;
    const bool indexed = grey || fewColours;
    if (indexed) {
        cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = kPaletteColours;
    } else if (cmyk) {
        cinfo.out_color_space = JCS_CMYK;
    } else {
        // Format_RGB32 in memory, so the kept rows are plain copies.
        cinfo.out_color_space = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    }
    std::shared_ptr<const colour::Conversion> inks, pixels;
    if (manage) {
        const std::vector<unsigned char> icc = chunks.assemble();
        using colour::Samples;
        if (cmyk) inks = colour::conversionFor(icc, inverted ? Samples::InvertedCmyk : Samples::Cmyk, *screen);
        if (!inks) pixels = colour::conversionFor(cmyk ? std::vector<unsigned char>() : icc,
                                                  grey ? Samples::Grey : Samples::Rgb32, *screen);
    }
    const CapShare share(cinfo, cancel);
    if (!startDecompress(dec)) return fail(guard.code());

    Sampler sampler(stored, orientation, kept, indexed ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    if (sampler.image().isNull()) return fail(JERR_OUT_OF_MEMORY);
    if (indexed) sampler.image().setColorTable(paletteOf(cinfo, inverted));
    const std::size_t rowBytes = static_cast<std::size_t>(cinfo.output_width) *
                                 static_cast<std::size_t>(cinfo.output_components);
    std::vector<JSAMPLE> rows(rowBytes * static_cast<std::size_t>(std::min(cinfo.rec_outbuf_height, 16)));
    std::vector<JSAMPLE> picked(cmyk && !indexed ? 4 * sampler.picks(0).size() : 0);
    switch (readRows(dec, &sampler, rows.data(), rowBytes, picked.data(), cmyk && !indexed, inverted, inks.get(),
                     cancel)) {
    case RowsEnd::Cancelled: throw Cancelled();
    case RowsEnd::Failed: return fail(guard.code());
    case RowsEnd::Done: break;
    }
    if (guard.readFailed()) throw ReadFailed();
    out.image = std::move(sampler.image());
    if (pixels) pixels->apply(out.image);
    return out;
}

}  // namespace pictures
