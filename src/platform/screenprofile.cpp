#include "platform/screenprofile.h"

#include "platform/x11frame.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform::x11 {

namespace {

// The X server answers within milliseconds; this only bounds the wait for
// one that hangs, at the program's start.
constexpr auto answerDeadline = std::chrono::milliseconds(500);
constexpr auto pollInterval = std::chrono::milliseconds(1);

// As much as a picture may embed (255 JPEG chunks), in 32-bit units.
constexpr std::uint32_t maxProfileWords = 255 * 65519 / 4 + 1;

// The reply to request, or null when there is none by the deadline (its
// reply is then thrown away when it comes).
void* replyBy(xcb_connection_t* c, unsigned int request, std::chrono::steady_clock::time_point deadline)
{
    xcb_flush(c);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, request, &reply, &error)) {
            std::free(error);
            return reply;
        }
        if (xcb_connection_has_error(c) || std::chrono::steady_clock::now() >= deadline) {
            xcb_discard_reply(c, request);
            return nullptr;
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

}  // namespace

std::vector<unsigned char> screenProfile()
{
    if (!active()) return {};
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return {};
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (screens.rem == 0) return {};
    const xcb_window_t root = screens.data->root;
    const auto deadline = std::chrono::steady_clock::now() + answerDeadline;

    const char name[] = "_ICC_PROFILE";
    const auto atomCookie = xcb_intern_atom(c, 1, sizeof name - 1, name);
    auto* atom = static_cast<xcb_intern_atom_reply_t*>(replyBy(c, atomCookie.sequence, deadline));
    if (!atom) return {};
    const xcb_atom_t property = atom->atom;
    std::free(atom);
    if (property == XCB_ATOM_NONE) return {};

    const auto cookie = xcb_get_property(c, 0, root, property, XCB_GET_PROPERTY_TYPE_ANY, 0, maxProfileWords);
    auto* reply = static_cast<xcb_get_property_reply_t*>(replyBy(c, cookie.sequence, deadline));
    if (!reply) return {};
    std::vector<unsigned char> bytes;
    // Anything longer than a profile may be is not one.
    if (reply->format == 8 && reply->bytes_after == 0) {
        const auto* data = static_cast<const unsigned char*>(xcb_get_property_value(reply));
        bytes.assign(data, data + xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return bytes;
}

}  // namespace platform::x11
