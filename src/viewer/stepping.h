#pragma once
// What the viewer keeps for its steps; how a step gets its picture is in
// stepping.cpp, the window's layout and keys in picview_unit.cpp.
#include "pictures/lookahead.h"
#include "pictures/stamps.h"
#include "viewer/picview_unit.h"

#include <QTimer>

#include <chrono>
#include <optional>
#include <string>

namespace viewer {

// The text from path's last "." to its end, trimmed and upper-cased; empty
// without a ".".
std::string extensionOf(const std::string& path);

// The picture kind an extension names; nothing for another one.
std::optional<pictures::Kind> kindOf(const std::string& ext);

}  // namespace viewer

// The picture on display and the one just left, the look-ahead, which
// also reads the pictures the steps need, and the stamps asked off the
// window thread. Only pictures that loaded are kept: a failed read is
// tried again at the next step to it.
struct Tpicview::Prepared {
    using Clock = std::chrono::steady_clock;

    Prepared() = default;
    explicit Prepared(pictures::LookAhead::Hooks hooks) : lookahead(std::move(hooks)) {}

    pictures::LookAhead lookahead;
    pictures::StampQuestions stamps;
    std::optional<pictures::Picture> shown;
    std::optional<pictures::Picture> left;
    // The entry whose picture is on display; none before the first.
    int onDisplay = -1;
    // What the step in hand got, for fit2image.
    std::optional<pictures::Picture> pending;
    // The look-ahead starts once the picture is painted, or after this.
    QTimer fallback;
    bool due = false;
    // Once the keys have stopped, the look-ahead goes back to one picture.
    QTimer settle;
    // A step waits for its picture: further steps move where it goes.
    bool stepping = false;

    // The keys' pace: when the last step came, how long after the one
    // before, and which way.
    Clock::time_point lastStep;
    Clock::duration interval = Clock::duration::max();
    int direction = 1;

    // The kept picture of target's file for target's display, whatever its stamp.
    const pictures::Picture* kept(const pictures::Key& target) const
    {
        for (const std::optional<pictures::Picture>* p : {&shown, &left})
            if (*p && pictures::sameTarget((*p)->key, target)) return &**p;
        return nullptr;
    }
};
