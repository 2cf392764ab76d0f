/*
 * Reaches the X server through Qt's own connection and polls for replies, sleeping between looks,
 * so that waiting for one ends at a deadline.
 */
#include "platform/desktop/x11reply.h"

#include <QGuiApplication>

#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <thread>

namespace platform::x11 {

namespace {

constexpr auto pollInterval = std::chrono::microseconds(250);

}  // namespace

bool active() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

xcb_connection_t* connection()
{
    if (!active()) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

bool awaitReply(xcb_connection_t* c, unsigned int sequence, Clock::time_point deadline, void** reply)
{
    *reply = nullptr;
    // The request may still sit in xcb's output buffer, and polling alone does not send it.
    xcb_flush(c);
    for (;;) {
        xcb_generic_error_t* e = nullptr;
        if (xcb_poll_for_reply(c, sequence, reply, &e)) {
            std::free(e);
            return true;
        }
        // Checked after the poll, so a reply already there is taken even when the deadline has
        // passed.
        if (xcb_connection_has_error(c) || Clock::now() >= deadline) {
            xcb_discard_reply(c, sequence);
            return false;
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

}  // namespace platform::x11
