#pragma once
// Our 8-bit texts (UTF-8, paths as raw bytes) as Qt shows them.
#include <string_view>

class QString;

namespace platform {

// Message texts break lines with LF then CR; on screen that is one line break.
QString displayText(std::string_view text);

// Bytes to text for captions and labels (UTF-8; invalid bytes still show).
QString toQString(std::string_view s);

// Bytes to a window title that reads exactly as s: Qt's window titles take
// "[*]" for the place of a modified-document mark and drop it, but show
// "[*][*]" as "[*]".
QString titleText(std::string_view s);

}  // namespace platform
