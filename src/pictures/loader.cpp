/*
 * Turns one job into a finished picture: stamps its key, lets the BMP or JPEG reader decode the
 * file, and turns exceptions other than a cancel into text in the result.
 */
#include "pictures/loader.h"

#include "pictures/bmp.h"
#include "pictures/jpeg.h"
#include "platform/base/errors.h"

#include <exception>

#include <jerror.h>

namespace pictures {

Key keyNow(const Job& job)
{
    Key key = job.key;
    key.stamp = stampOf(key.path);
    return key;
}

Picture load(const Job& job, const std::atomic<bool>* cancel)
{
    Picture p;
    // Stamped before the file is opened, so if it changes during the read the picture carries the
    // older stamp.
    p.key = keyNow(job);
    const Kind kind = job.key.kind;
    const bool fewColours = job.key.fewColours;
    try {
        Decoded d;
        try {
            const FileSource file(job.key.path);
            // The 8-bit display's palette path shows the values as decoded.
            const auto screen = colour::screenProfile();
            const colour::ScreenProfile* target = fewColours ? nullptr : screen.get();
            d = kind == Kind::Bmp ? readBmp(file, job.sizing, cancel, target)
                                  : readJpeg(file, job.sizing, fewColours, cancel, target);
        } catch (const FileTooLarge&) {
            // Thrown inside the outer try, so its handler below stores this text as loadError.
            throw platform::Error(kind == Kind::Bmp ? "Bitmap ist ungültig"
                                                    : "JPEG-Fehlernr. " + std::to_string(JERR_IMAGE_TOO_BIG));
        }
        p.width = d.width;
        p.height = d.height;
        p.image = std::move(d.image);
        p.decodeError = std::move(d.decodeError);
    } catch (const Cancelled&) {
        // Kept apart from loadError: the look-ahead's worker drops or requeues a job on this
        // exception.
        throw;
    } catch (const std::exception& e) {
        p.loadError = e.what();
    }
    return p;
}

}  // namespace pictures
