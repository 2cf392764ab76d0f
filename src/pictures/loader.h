#pragma once
// Loading a picture file for display in one go: header, size, and the
// pixels kept at the size the display needs. Runs on any thread; touches no
// widget.
#include "pictures/picture.h"

#include <atomic>

namespace pictures {

// What to load: a file for a display, and how to size its picture there. The
// key has no stamp: the file's is taken when it is read.
struct Job {
    Key key;
    Sizing sizing;
};

// What job asks for at this moment: its key with the file's stamp of now.
Key keyNow(const Job& job);

// Loads the job's file as a picture of its kind. Every failure of the file
// or the header becomes loadError, with the reader's text (BMP: every
// failure; JPEG: a failure while decoding the pixels becomes decodeError
// instead). Pictures are converted to the current screen profile (colour.h)
// except with fewColours. Throws Cancelled once cancel is raised.
Picture load(const Job& job, const std::atomic<bool>* cancel = nullptr);

}  // namespace pictures
