#include "platform/desktop/screenprofile.h"

#include "platform/desktop/x11reply.h"

#include <chrono>
#include <cstdint>

namespace platform::x11 {

namespace {

// The X server answers within milliseconds; this only bounds the wait for
// one that hangs, at the program's start.
constexpr auto answerDeadline = std::chrono::milliseconds(500);

// As much as a picture may embed (255 JPEG chunks), in 32-bit units.
constexpr std::uint32_t maxProfileWords = 255 * 65519 / 4 + 1;

}  // namespace

std::vector<unsigned char> screenProfile()
{
    xcb_connection_t* c = connection();
    if (!c) return {};
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (screens.rem == 0) return {};
    const xcb_window_t root = screens.data->root;
    const auto deadline = Clock::now() + answerDeadline;

    const char name[] = "_ICC_PROFILE";
    const auto atomCookie = xcb_intern_atom(c, 1, sizeof name - 1, name);
    const auto atom = replyBy<xcb_intern_atom_reply_t>(c, atomCookie.sequence, deadline);
    if (!atom) return {};
    const xcb_atom_t property = atom->atom;
    if (property == XCB_ATOM_NONE) return {};

    const auto cookie = xcb_get_property(c, 0, root, property, XCB_GET_PROPERTY_TYPE_ANY, 0, maxProfileWords);
    const auto reply = replyBy<xcb_get_property_reply_t>(c, cookie.sequence, deadline);
    if (!reply) return {};
    std::vector<unsigned char> bytes;
    // Anything longer than a profile may be is not one.
    if (reply->format == 8 && reply->bytes_after == 0) {
        const auto* data = static_cast<const unsigned char*>(xcb_get_property_value(reply.get()));
        bytes.assign(data, data + xcb_get_property_value_length(reply.get()));
    }
    return bytes;
}

}  // namespace platform::x11
