#pragma once
// The picture extensions the scan collects, and the test of a path against
// such a list.
#include <string>

// Each entry upper-case with its leading ".", each followed by ",".
extern std::string filetypes;

// True if the extension of path (from its last ".", trimmed, ASCII
// upper-cased) is a whole entry of list.
bool checkfiletype(const std::string& path, const std::string& list);
