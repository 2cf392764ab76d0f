#include "lists/filetype_unit.h"

#include "platform/text.h"

std::string filetypes = ".BMP,.JPG,";

bool checkfiletype(const std::string& path, const std::string& list)
{
    const std::size_t dot = platform::lastIndexOf(path, '.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot);
    ext[0] = ' ';
    // The list's entries are framed by "." and ",", so only a whole entry matches.
    std::string entry = ".";
    entry += platform::asciiUpper(platform::trim(ext));
    entry += ',';
    return list.find(entry) != std::string::npos;
}
