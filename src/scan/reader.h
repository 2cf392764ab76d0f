#pragma once
// Reading one folder for the walk, on a helper thread: its files for the
// picture list and, when recursive, its subfolders for the queue. What it
// finds goes out as records, in the order found; the scan window shows them.
#include "platform/fs/dirlist.h"
#include "scan/records.h"

#include <string>

namespace scan {

// Reads dir through fs: list the types ".BMP,.JPG," form; pictures,
// subfolders, log lines and the passes go to put.
void Leseverzeichnis(platform::FileSystem& fs, std::string dir, std::string list, bool recursive,
                     const Put& put);

}  // namespace scan
