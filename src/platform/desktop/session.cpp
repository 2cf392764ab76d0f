#include "platform/desktop/session.h"

#include "platform/desktop/x11reply.h"

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Both answer within milliseconds; this bounds the start of a program whose
// display hangs.
constexpr std::chrono::milliseconds askBound{500};

// The compositor shows X windows enlarged where its X screen is smaller than
// one of its outputs in device pixels; X programs that scale themselves get
// a screen that holds every output.
bool upscalesX(const XScreen& x, const std::vector<QSize>& outputs)
{
    for (const QSize& o : outputs)
        if (o.width() > x.size.width() || o.height() > x.size.height()) return true;
    return false;
}

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

std::string choosePlatform(const Session& s)
{
    // A platform the user named is theirs to have.
    if (!s.qpaPlatform.empty()) return {};
    if (!s.display.empty()) {
        // Through XWayland the program places its windows itself; natively
        // it shows pictures pixel for pixel on a scaled output. Where the
        // compositor places X windows itself anyway, the first costs nothing.
        if (!s.waylandDisplay.empty() && s.x && s.x->windowManager == compositorPlacedWm &&
            upscalesX(*s.x, s.outputs))
            return "wayland;xcb";
        // DISPLAY may be stale (XWayland off, a re-attached terminal session):
        // then Qt goes on to Wayland instead of giving up.
        return "xcb;wayland";
    }
    // Qt's own first choice would be xcb, which cannot work without DISPLAY.
    if (!s.waylandDisplay.empty()) return "wayland";
    return {};
}

Session askSession()
{
    Session s{env("DISPLAY"), env("WAYLAND_DISPLAY"), env("QT_QPA_PLATFORM"), std::nullopt, {}};
    if (s.qpaPlatform.empty() && !s.display.empty() && !s.waylandDisplay.empty()) {
        s.x = xScreen(s.display.c_str(), askBound);
        // Only the wlroots window manager makes the outputs matter.
        if (s.x && s.x->windowManager == compositorPlacedWm)
            s.outputs = waylandOutputs(s.waylandDisplay.c_str(), askBound);
    }
    return s;
}

std::optional<XScreen> xScreen(const char* display, std::chrono::milliseconds bound)
{
    using x11::Clock;
    xcb_connection_t* c = xcb_connect(display, nullptr);
    const struct Closer {
        xcb_connection_t* c;
        ~Closer() { xcb_disconnect(c); }
    } closer{c};
    if (xcb_connection_has_error(c)) return std::nullopt;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (screens.rem == 0) return std::nullopt;
    XScreen x{{screens.data->width_in_pixels, screens.data->height_in_pixels}, {}};
    const auto deadline = Clock::now() + bound;

    const char* names[] = {"_NET_SUPPORTING_WM_CHECK", "_NET_WM_NAME", "UTF8_STRING"};
    xcb_intern_atom_cookie_t cookies[3];
    for (int i = 0; i < 3; ++i)
        cookies[i] = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t atoms[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto r = x11::replyBy<xcb_intern_atom_reply_t>(c, cookies[i].sequence, deadline);
        if (!r) return std::nullopt;
        atoms[i] = r->atom;
    }
    // Atoms not interned yet: no window manager has set them.
    if (atoms[0] == XCB_ATOM_NONE || atoms[1] == XCB_ATOM_NONE || atoms[2] == XCB_ATOM_NONE) return x;

    const auto check = x11::replyBy<xcb_get_property_reply_t>(
        c, xcb_get_property(c, 0, screens.data->root, atoms[0], XCB_ATOM_WINDOW, 0, 1).sequence, deadline);
    if (!check || check->format != 32 || xcb_get_property_value_length(check.get()) != 4) return x;
    const xcb_window_t wm = *static_cast<const xcb_window_t*>(xcb_get_property_value(check.get()));
    const auto name = x11::replyBy<xcb_get_property_reply_t>(
        c, xcb_get_property(c, 0, wm, atoms[1], atoms[2], 0, 256).sequence, deadline);
    if (name && name->format == 8)
        x.windowManager.assign(static_cast<const char*>(xcb_get_property_value(name.get())),
                               static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
    return x;
}

}  // namespace platform
