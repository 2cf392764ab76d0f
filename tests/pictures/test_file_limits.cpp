#include "pictures/bmp.h"
#include "platform/errors.h"
#include "pictures/jpeg.h"
#include "pictures/picture.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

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

std::string failureOf(const std::function<void()>& load)
{
    try {
        load();
    } catch (const platform::Error& e) {
        return e.what();
    }
    return "";
}

TEST(FileLimits, HugeFilesAreRefusedWithTheReadersTextWithoutReadingThem)
{
    testsupport::TempDir dir;
    const off_t huge = static_cast<off_t>(pictures::maxPictureFileBytes) + 1;
    makeSparse(dir.path() + "riesig.bmp", huge);
    makeSparse(dir.path() + "riesig.jpg", huge);

    EXPECT_EQ(failureOf([&] { pictures::Bitmap().loadFromFile(dir.path() + "riesig.bmp"); }),
              "Bitmap ist ungültig");
    const std::string jpeg = failureOf([&] { pictures::JpegPicture().loadFromFile(dir.path() + "riesig.jpg"); });
    EXPECT_EQ(jpeg.rfind("JPEG-Fehlernr. ", 0), 0u) << jpeg;
    EXPECT_NE(jpeg.back(), '.');
}

TEST(FileLimits, ReadWholeFileStopsAtItsLimit)
{
    testsupport::TempDir dir;
    makeSparse(dir.path() + "f", 4096);
    EXPECT_EQ(pictures::readWholeFile(dir.path() + "f", 4096).size(), 4096u);
    EXPECT_THROW(pictures::readWholeFile(dir.path() + "f", 4095), pictures::FileTooLarge);
}

}  // namespace
