#include "pictures/loader.h"
#include "pictures/picture.h"
#include "picturetestdata.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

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

}  // namespace
