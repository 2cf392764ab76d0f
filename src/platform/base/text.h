#pragma once
// String helpers on 8-bit strings (paths are raw bytes; our texts are UTF-8).
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Removes characters with codes up to 32 (as unsigned bytes) at both ends.
std::string trim(std::string_view s);
// The same, as a part of s.
std::string_view trimmed(std::string_view s);

// Upper-cases "a" to "z" only; every other byte stays as it is.
std::string asciiUpper(std::string_view s);
inline char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Index of the last occurrence of ch, or std::string::npos.
std::size_t lastIndexOf(std::string_view s, char ch);

std::string intToStr(long long value);

}  // namespace platform
