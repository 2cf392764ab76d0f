#pragma once
// What a folder read finds, as the walk shows it: the records a helper hands
// to the window thread, in the order found.
#include "platform/fs/dirlist.h"

#include <cstdint>
#include <functional>
#include <string>

namespace scan {

struct Record {
    enum class Kind : std::uint8_t {
        pass,       // number: the reader's state as a pass begins
        picture,    // text: its path
        log,        // text: the line
        subfolder,  // text: its path; id: its identity
        thrown,     // text: the message of what ended the read
        start,      // the start folder exists; id: its identity
        missing,    // the start folder does not exist
    };
    Kind kind = Kind::log;
    int number = 0;
    std::string text;
    platform::FolderId id;
};

using Put = std::function<void(Record&&)>;

}  // namespace scan
