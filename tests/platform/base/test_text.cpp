/*
 * Pins down trimming and upper-casing at the byte level, where UTF-8 names must come through
 * unharmed.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TrimCase {
    std::string in;
    std::string out;
};

TEST(Trim, RemovesControlCodesAndBlanksOnlyAsUnsignedBytes)
{
    // Explicit lengths keep the NUL bytes of "\0x\0", at which a plain C string would end.
    const TrimCase cases[] = {
        {"", ""},
        {"   ", ""},
        {std::string("\x01\x1f a b \t\r\n", 10), "a b"},
        {std::string("\0x\0", 3), "x"},
        // Bytes from 128 up are letters of UTF-8 names, never blanks.
        {"\xc3\xa9 ", "\xc3\xa9"},
        {" \xa0", "\xa0"},
        {"\xff", "\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::trim(c.in), c.out);
}

TEST(AsciiUpper, ConvertsOnlyAsciiLetters)
{
    EXPECT_EQ(platform::asciiUpper("aZz.jpg"), "AZZ.JPG");
    // '`' and '{' are the neighbours of 'a' and 'z'.
    EXPECT_EQ(platform::asciiUpper("\xc3\xa4\xff{`"), "\xc3\xa4\xff{`");
}

}  // namespace
