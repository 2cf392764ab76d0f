#include "pictures/colour.h"

#include <QSysInfo>

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

namespace pictures::colour {

namespace {

// ---- the screen profile ----------------------------------------------------

std::mutex screenMutex;
std::shared_ptr<const ScreenProfile> currentScreen = std::make_shared<const ScreenProfile>();

// ---- profiles ---------------------------------------------------------------

constexpr bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
constexpr cmsUInt32Number rgb32Type = littleEndian ? TYPE_BGRA_8 : TYPE_ARGB_8;

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

std::uint32_t bigEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The profile in icc if Little CMS takes it, its header's size fits the
// bytes, its colour space is `space`, and it describes a device or a colour
// space (not a link between two, an abstract effect or a list of named
// colours).
Profile open(const std::vector<unsigned char>& icc, cmsColorSpaceSignature space)
{
    if (icc.size() < 128 || icc.size() > maxProfileBytes) return nullptr;
    const std::uint32_t declared = bigEndian32(icc.data());
    if (declared < 128 || declared > icc.size()) return nullptr;
    Profile p(cmsOpenProfileFromMem(icc.data(), declared));
    if (!p || cmsGetColorSpace(p.get()) != space) return nullptr;
    switch (cmsGetDeviceClass(p.get())) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass: return p;
    default: return nullptr;
    }
}

Profile screenOrSrgb(const ScreenProfile& screen)
{
    Profile p = open(screen.icc, cmsSigRgbData);
    return p ? std::move(p) : Profile(cmsCreate_sRGBProfile());
}

cmsUInt32Number inputType(Samples s)
{
    switch (s) {
    case Samples::Grey: return TYPE_GRAY_8;
    case Samples::Cmyk: return TYPE_CMYK_8;
    case Samples::InvertedCmyk: return TYPE_CMYK_8_REV;
    case Samples::Rgb32: break;
    }
    return rgb32Type;
}

cmsColorSpaceSignature spaceOf(Samples s)
{
    switch (s) {
    case Samples::Grey: return cmsSigGrayData;
    case Samples::Cmyk:
    case Samples::InvertedCmyk: return cmsSigCmykData;
    case Samples::Rgb32: break;
    }
    return cmsSigRgbData;
}

// Whether a conversion changes no value by more than one level: every
// grey, or a 17 x 17 x 17 grid of colours, which catches any smooth change.
bool nearlyIdentity(const Conversion& c, Samples from)
{
    if (from == Samples::Grey) {
        std::vector<unsigned char> in(256);
        std::vector<QRgb> out(256);
        for (int v = 0; v < 256; ++v) in[static_cast<std::size_t>(v)] = static_cast<unsigned char>(v);
        c.toRgb32(in.data(), out.data(), out.size());
        for (int v = 0; v < 256; ++v) {
            const QRgb o = out[static_cast<std::size_t>(v)];
            if (std::abs(qRed(o) - v) > 1 || std::abs(qGreen(o) - v) > 1 || std::abs(qBlue(o) - v) > 1)
                return false;
        }
        return true;
    }
    std::vector<QRgb> in;
    in.reserve(17 * 17 * 17);
    for (int r = 0; r <= 16; ++r)
        for (int g = 0; g <= 16; ++g)
            for (int b = 0; b <= 16; ++b) in.push_back(qRgb(std::min(255, r * 16), std::min(255, g * 16), std::min(255, b * 16)));
    std::vector<QRgb> out(in.size());
    c.toRgb32(in.data(), out.data(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const QRgb a = in[i], b = out[i];
        if (std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1 ||
            std::abs(qBlue(a) - qBlue(b)) > 1)
            return false;
    }
    return true;
}

// Null when the pixels stay as they are (see conversionFor).
std::shared_ptr<const Conversion> build(const std::vector<unsigned char>& icc, Samples samples,
                                        const ScreenProfile& screen)
{
    Profile source = open(icc, spaceOf(samples));
    if (!source) {
        if (samples != Samples::Rgb32 && samples != Samples::Grey) return nullptr;
        samples = Samples::Rgb32;
        source.reset(cmsCreate_sRGBProfile());
    }
    const Profile target = screenOrSrgb(screen);
    if (!source || !target) return nullptr;
    cmsHTRANSFORM t = cmsCreateTransform(source.get(), inputType(samples), target.get(), rgb32Type,
                                         INTENT_PERCEPTUAL, 0);
    if (!t) return nullptr;
    auto c = std::make_shared<const Conversion>(t, samples);
    if ((samples == Samples::Rgb32 || samples == Samples::Grey) && nearlyIdentity(*c, samples)) return nullptr;
    return c;
}

// ---- the cache -------------------------------------------------------------

// Pictures of one camera share their profile, so a few pairs cover a
// folder. Bounded by entries and by the bytes of the profiles kept as keys.
constexpr std::size_t maxEntries = 8;
constexpr std::size_t maxKeyBytes = std::size_t{32} << 20;

struct Entry {
    std::vector<unsigned char> icc;
    Samples samples;
    std::vector<unsigned char> screen;
    std::shared_ptr<const Conversion> conversion;
};

std::mutex cacheMutex;
std::list<Entry> cache;  // most recently used first

}  // namespace

void setScreenProfile(std::vector<unsigned char> icc)
{
    auto p = std::make_shared<const ScreenProfile>(ScreenProfile{std::move(icc)});
    std::lock_guard lock(screenMutex);
    currentScreen = std::move(p);
}

std::shared_ptr<const ScreenProfile> screenProfile()
{
    std::lock_guard lock(screenMutex);
    return currentScreen;
}

Conversion::~Conversion() { cmsDeleteTransform(transform_); }

void Conversion::toRgb32(const void* in, void* out, std::size_t n) const
{
    cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(n));
    if (from_ == Samples::Rgb32) return;
    // Only the colour channels are written; RGB32 wants its alpha opaque.
    auto* px = static_cast<QRgb*>(out);
    for (std::size_t i = 0; i < n; ++i) px[i] |= 0xFF000000u;
}

void Conversion::apply(QImage& image) const
{
    if (image.isNull()) return;
    if (image.format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = image.colorTable();
        QList<QRgb> converted(table.size());
        if (from_ == Samples::Grey) {
            std::vector<unsigned char> greys(static_cast<std::size_t>(table.size()));
            for (qsizetype i = 0; i < table.size(); ++i) greys[static_cast<std::size_t>(i)] = static_cast<unsigned char>(qRed(table[i]));
            toRgb32(greys.data(), converted.data(), greys.size());
        } else {
            toRgb32(table.constData(), converted.data(), static_cast<std::size_t>(table.size()));
        }
        image.setColorTable(converted);
        return;
    }
    if (from_ != Samples::Rgb32 || image.format() != QImage::Format_RGB32) return;
    for (int y = 0; y < image.height(); ++y)
        toRgb32(image.constScanLine(y), image.scanLine(y), static_cast<std::size_t>(image.width()));
}

std::shared_ptr<const Conversion> conversionFor(const std::vector<unsigned char>& icc, Samples samples,
                                                const ScreenProfile& screen)
{
    const bool cmyk = samples == Samples::Cmyk || samples == Samples::InvertedCmyk;
    if (icc.empty() && (cmyk || screen.icc.empty())) return nullptr;
    {
        std::lock_guard lock(cacheMutex);
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->samples != samples || it->icc != icc || it->screen != screen.icc) continue;
            cache.splice(cache.begin(), cache, it);
            return it->conversion;
        }
    }
    // Built outside the lock: a large profile takes a while, and another
    // thread may want a conversion that is at hand meanwhile.
    std::shared_ptr<const Conversion> built = build(icc, samples, screen);
    std::lock_guard lock(cacheMutex);
    cache.push_front(Entry{icc, samples, screen.icc, built});
    std::size_t keyBytes = 0;
    for (const Entry& e : cache) keyBytes += e.icc.size() + e.screen.size();
    while (cache.size() > maxEntries || (cache.size() > 1 && keyBytes > maxKeyBytes)) {
        keyBytes -= cache.back().icc.size() + cache.back().screen.size();
        cache.pop_back();
    }
    return built;
}

// ---- JPEG chunks --------------------------------------------------------------

void IccChunks::add(const unsigned char* body, std::size_t n)
{
    static const unsigned char tag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    if (n < sizeof tag || std::memcmp(body, tag, sizeof tag) != 0) return;
    if (damaged_) return;
    if (n < sizeof tag + 2) {
        damaged_ = true;
        return;
    }
    const int seq = body[12];
    const int count = body[13];
    // Writers put the chunks in order; one out of place means a damaged file.
    if (count == 0 || (count_ != 0 && count != count_) || seq != static_cast<int>(chunks_.size()) + 1 ||
        seq > count || n == sizeof tag + 2) {
        damaged_ = true;
        return;
    }
    count_ = count;
    chunks_.emplace_back(body + sizeof tag + 2, body + n);
}

std::vector<unsigned char> IccChunks::assemble() const
{
    if (damaged_ || count_ == 0) return {};
    std::size_t total = 0;
    if (static_cast<int>(chunks_.size()) != count_) return {};
    for (const auto& c : chunks_) total += c.size();
    if (total > maxProfileBytes) return {};
    std::vector<unsigned char> out;
    out.reserve(total);
    for (const auto& c : chunks_) out.insert(out.end(), c.begin(), c.end());
    // A profile shorter than its header says was cut short.
    if (out.size() < 128 || bigEndian32(out.data()) > out.size()) return {};
    return out;
}

}  // namespace pictures::colour
