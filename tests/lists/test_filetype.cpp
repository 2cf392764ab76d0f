#include "lists/filetype_unit.h"

#include <gtest/gtest.h>

namespace {

struct ExtCase {
    const char* path;
    bool expected;
};

class FileType : public ::testing::TestWithParam<ExtCase> {};

TEST_P(FileType, MatchesOnlyWholeListedExtensions)
{
    EXPECT_EQ(checkfiletype(GetParam().path, filetypes), GetParam().expected) << GetParam().path;
}

const ExtCase kCases[] = {
    {"/bilder/urlaub.jpg", true},
    {"/bilder/URLAUB.Bmp", true},
    {"/bilder/Bild.Jpg", true},
    {"/bilder/urlaub.jpeg", false},
    {"/bilder/LIESMICH", false},
    {"/alt.dir/bild", false},
    {"/bilder/a.b.bmp", true},
    {"/bilder/x. jpg", true},
    {"/bilder/x.jpg \t", true},
    {"", false},
    {"/bilder/bild.", false},
    {"/bilder/.jpg", true},
    {"/bilder/bild.bm", false},
    {"/bilder/bild.jp", false},
    {"/bilder/bild.pg", false},
    // Bytes above 127 are not blanks: a UTF-8 letter next to the extension stays.
    {"/bilder/bild.jpg\xc3\xa9", false},
    {"/bilder/bild.\xc3\xa9jpg", false},
    {"/bilder/bild.\xa0jpg", false},
    {"/bilder/\xc3\xa9t\xc3\xa9.jpg", true},
    // Only "a" to "z" are upper-cased: a dotless i does not become "I".
    {"/bilder/bild.bmp\xc4\xb1", false},
};

INSTANTIATE_TEST_SUITE_P(Extensions, FileType, ::testing::ValuesIn(kCases));

}  // namespace
