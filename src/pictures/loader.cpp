#include "pictures/loader.h"

#include "pictures/bmp.h"
#include "pictures/jpeg.h"
#include "platform/errors.h"

#include <sys/stat.h>

#include <exception>

#include <jerror.h>

namespace pictures {

bool FileStamp::operator==(const FileStamp& o) const
{
    return valid && o.valid && device == o.device && inode == o.inode && size == o.size &&
           mtimeSeconds == o.mtimeSeconds && mtimeNanoseconds == o.mtimeNanoseconds &&
           ctimeSeconds == o.ctimeSeconds && ctimeNanoseconds == o.ctimeNanoseconds;
}

FileStamp stampOf(const std::string& path)
{
    struct stat st {};
    FileStamp s;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.valid = true;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.mtimeSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    s.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    s.ctimeSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    s.ctimeNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return s;
}

bool unchanged(const Picture& p, const std::string& path) { return p.stamp == stampOf(path); }

Picture load(const std::string& path, Kind kind, const Sizing& sizing, bool fewColours,
             const std::atomic<bool>* cancel)
{
    Picture p;
    p.stamp = stampOf(path);
    try {
        Decoded d;
        try {
            const FileSource file(path);
            // The 8-bit display's palette path shows the values as decoded.
            const auto screen = colour::screenProfile();
            const colour::ScreenProfile* target = fewColours ? nullptr : screen.get();
            d = kind == Kind::Bmp ? readBmp(file, sizing, cancel, target)
                                  : readJpeg(file, sizing, fewColours, cancel, target);
        } catch (const FileTooLarge&) {
            throw platform::Error(kind == Kind::Bmp ? "Bitmap ist ungültig"
                                                    : "JPEG-Fehlernr. " + std::to_string(JERR_IMAGE_TOO_BIG));
        }
        p.width = d.width;
        p.height = d.height;
        p.image = std::move(d.image);
        p.decodeError = std::move(d.decodeError);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        p.loadError = e.what();
    }
    return p;
}

}  // namespace pictures
