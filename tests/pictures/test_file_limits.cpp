#include "bmptestdata.h"
#include "bmpwriter.h"
#include "jpegwriter.h"
#include "memorysource.h"
#include "pictures/bmp.h"
#include "pictures/jpeg.h"
#include "pictures/loader.h"
#include "pictures/picture.h"
#include "picturetestdata.h"
#include "platform/base/errors.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <jerror.h>

namespace {

// A sparse file: its length costs no disk, but reading it all would cost
// that much memory.
void makeSparse(const std::string& path, off_t length)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, length), 0);
    ::close(fd);
}

std::string failureOf(const std::string& path, pictures::Kind kind)
{
    return pictures::load(picturetest::naturalJob(path, kind)).loadError;
}

TEST(FileLimits, HugeFilesAreRefusedWithTheReadersTextWithoutReadingThem)
{
    testsupport::TempDir dir;
    const off_t huge = static_cast<off_t>(pictures::maxPictureFileBytes) + 1;
    makeSparse(dir.path() + "riesig.bmp", huge);
    makeSparse(dir.path() + "riesig.jpg", huge);

    EXPECT_EQ(failureOf(dir.path() + "riesig.bmp", pictures::Kind::Bmp), "Bitmap ist ungültig");
    const std::string jpeg = failureOf(dir.path() + "riesig.jpg", pictures::Kind::Jpeg);
    EXPECT_EQ(jpeg, testsupport::jpegErrorText(JERR_IMAGE_TOO_BIG));
}

TEST(FileLimits, FileSourceStopsAtItsLimit)
{
    testsupport::TempDir dir;
    makeSparse(dir.path() + "f", 4096);
    EXPECT_EQ(pictures::FileSource(dir.path() + "f", 4096).size(), 4096u);
    EXPECT_THROW(pictures::FileSource(dir.path() + "f", 4095), pictures::FileTooLarge);
}

// A share that answers the first `failAt` bytes, and fails every read of
// a byte past them; or, with `cut`, a file that simply ends there.
class FailingSource : public pictures::ByteSource {
public:
    FailingSource(const std::vector<unsigned char>& bytes, std::size_t failAt, bool cut)
        : inner_(bytes), failAt_(failAt), cut_(cut)
    {
    }
    std::uint64_t size() const override { return inner_.size(); }
    std::size_t read(std::uint64_t at, void* into, std::size_t n) const override
    {
        if (at + n <= failAt_) return inner_.read(at, into, n);
        if (!cut_) throw pictures::ReadFailed();
        return at >= failAt_ ? 0 : inner_.read(at, into, failAt_ - at);
    }

private:
    testsupport::MemorySource inner_;
    std::size_t failAt_;
    bool cut_;
};

// A read that fails is the file's error, in the header or among the
// pixels, wherever the reader is: never a picture partly shown, never the
// end of a short file. A short file stays what it was.
TEST(ReadErrors, AFailedReadIsTheReadErrorNotTheEndOfTheFile)
{
    const QImage pic = picturetest::pattern(1200, 900);
    const QImage indexed = pic.convertToFormat(QImage::Format_Indexed8);
    const QList<QRgb> colours = indexed.colorTable();
    const std::vector<unsigned char> rle = bmptest::bmpFile({.width = indexed.width(), .height = indexed.height(),
                                                             .bits = 8, .compression = 1,
                                                             .palette = std::vector<QRgb>(colours.begin(), colours.end()),
                                                             .pixels = bmptest::rle8Pixels(indexed)});
    const std::vector<unsigned char> baseline = testsupport::encodeJpeg(pic, false);
    const std::vector<unsigned char> progressive = testsupport::encodeJpeg(pic, false, true);
    const std::vector<unsigned char> bmp = testsupport::encodeBmp(pic);
    struct Case {
        const char* what;
        const std::vector<unsigned char>& bytes;
        std::size_t failAt;
        bool jpeg;
    };
    const Case cases[] = {
        {"baseline JPEG, in its header", baseline, 10, true},
        {"baseline JPEG, after 8 KiB", baseline, 8192, true},
        {"baseline JPEG, near its end", baseline, baseline.size() - 100, true},
        {"progressive JPEG, half-way", progressive, progressive.size() / 2, true},
        {"BMP, in its header", bmp, 20, false},
        {"BMP, among its rows", bmp, bmp.size() / 2, false},
        {"RLE BMP, among its codes", rle, rle.size() / 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.failAt, c.bytes.size());
        auto decode = [&](bool cut) {
            const FailingSource source(c.bytes, c.failAt, cut);
            return c.jpeg ? pictures::readJpeg(source, picturetest::natural, false)
                          : pictures::readBmp(source, picturetest::natural);
        };
        try {
            decode(false);
            ADD_FAILURE() << "no error";
        } catch (const pictures::ReadFailed& e) {
            EXPECT_STREQ(e.what(), "Stream-Read-Fehler");
        }
        // Cut short instead: a JPEG shows what is there (or its header's
        // code), a BMP gives the same read error as before.
        if (c.jpeg && c.failAt > 1000) {
            EXPECT_EQ(decode(true).width, 1200);
        } else if (!c.jpeg) {
            EXPECT_THROW(decode(true), platform::Error);
        }
    }
}

}  // namespace
