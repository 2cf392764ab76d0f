/*
 * Checks trimming, upper-casing and the conversion of message text for display, in which the pair
 * LF CR becomes one line break and a lone LF stays as it is.
 */
#include "platform/text.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

struct TrimCase {
    std::string in;
    std::string out;
};

TEST(Trim, RemovesControlCodesAndBlanksOnlyAsUnsignedBytes)
{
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
    EXPECT_EQ(platform::asciiUpper("\xc3\xa4\xff{`"), "\xc3\xa4\xff{`");
}

TEST(DisplayText, LfCrIsOneLineBreak)
{
    EXPECT_EQ(platform::displayText("a\n\rb"), QString("a\nb"));
    EXPECT_EQ(platform::displayText("a\n\r\n\rb"), QString("a\n\nb"));
    // The literal is split because 'e' is a hex digit and would otherwise be read as part of \x9f.
    EXPECT_EQ(platform::displayText("Grö\xc3\x9f" "e\n"), QString::fromUtf8("Größe\n"));
}

}  // namespace
