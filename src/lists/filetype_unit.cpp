#include "lists/filetype_unit.h"

#include "platform/base/text.h"

#include <string_view>

std::string filetypes = ".BMP,.JPG,";

bool checkfiletype(const std::string& path, const std::string& list)
{
    const std::size_t dot = platform::lastIndexOf(path, '.');
    if (dot == std::string::npos) return false;
    // The extension after its dot, trimmed, is looked for framed by "." and
    // ",", so only a whole entry matches. It is compared in place, upper-cased
    // letter by letter: the scan asks this of every file it finds.
    const std::string_view ext = platform::trimmed(std::string_view(path).substr(dot + 1));
    for (std::size_t at = list.find('.'); at != std::string::npos; at = list.find('.', at + 1)) {
        if (list.size() - at < ext.size() + 2 || list[at + 1 + ext.size()] != ',') continue;
        std::size_t k = 0;
        while (k < ext.size() && platform::asciiUpper(ext[k]) == list[at + 1 + k]) ++k;
        if (k == ext.size()) return true;
    }
    return false;
}
