#pragma once
// Waiting for the X server with a bound. xcb_*_reply would wait without one,
// and Qt's own thread may be the one that reads a reply off the connection,
// so replies are looked for in small steps until a deadline.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace platform::x11 {

using Clock = std::chrono::steady_clock;

// True when the program runs on an X server through Qt's xcb platform.
bool active();

// Qt's connection to the X server; null when the program is not on X.
xcb_connection_t* connection();

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Waits for the reply to request `sequence` until deadline. True once the
// server has answered: *reply is then the reply, or null for an error.
// False when the deadline passed or the connection broke; the late reply is
// thrown away when it comes.
bool awaitReply(xcb_connection_t* c, unsigned int sequence, Clock::time_point deadline, void** reply);

// The reply as T, null when there is none (late or an error).
template <class T>
Reply<T> replyBy(xcb_connection_t* c, unsigned int sequence, Clock::time_point deadline)
{
    void* r = nullptr;
    awaitReply(c, sequence, deadline, &r);
    return Reply<T>(static_cast<T*>(r), &std::free);
}

}  // namespace platform::x11
