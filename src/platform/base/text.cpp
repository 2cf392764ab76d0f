/*
 * Works byte by byte without a locale; trim() copies what trimmed() only views in the caller's
 * string.
 */
#include "platform/base/text.h"

namespace platform {

namespace {
// Without the cast, UTF-8 bytes from 128 up could be negative as char and pass for blanks.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string trim(std::string_view s) { return std::string(trimmed(s)); }

std::string_view trimmed(std::string_view s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string asciiUpper(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = asciiUpper(c);
    return r;
}

std::size_t lastIndexOf(std::string_view s, char ch) { return s.rfind(ch); }

std::string intToStr(long long value) { return std::to_string(value); }

}  // namespace platform
