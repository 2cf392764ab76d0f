#include "platform/x11frame.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace platform::x11 {

namespace {

// A window manager that supports the request answers within a few
// milliseconds; this only bounds the wait for one that hangs.
constexpr auto answerDeadline = std::chrono::milliseconds(500);
constexpr auto pollInterval = std::chrono::milliseconds(2);

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* connection()
{
    if (!active()) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit items of a property, empty when it is not set with that type.
std::vector<std::uint32_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                    std::uint32_t maxItems)
{
    const auto cookie = xcb_get_property(c, 0, w, prop, type, 0, maxItems);
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (!r || r->type != type || r->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    return {data, data + xcb_get_property_value_length(r.get()) / 4};
}

struct Atoms {
    xcb_atom_t supportingWmCheck, supported, requestFrameExtents, frameExtents;
};

const Atoms& atoms(xcb_connection_t* c)
{
    static const Atoms a{atom(c, "_NET_SUPPORTING_WM_CHECK"), atom(c, "_NET_SUPPORTED"),
                         atom(c, "_NET_REQUEST_FRAME_EXTENTS"), atom(c, "_NET_FRAME_EXTENTS")};
    return a;
}

// An EWMH window manager runs when the root names a check window that names
// itself; a stale property left by one that has gone does not count.
bool managerRuns(xcb_connection_t* c, xcb_window_t root, const Atoms& a)
{
    const auto check = property(c, root, a.supportingWmCheck, XCB_ATOM_WINDOW, 1);
    if (check.size() != 1) return false;
    const auto self = property(c, check[0], a.supportingWmCheck, XCB_ATOM_WINDOW, 1);
    if (self.size() != 1 || self[0] != check[0]) return false;
    const auto supported = property(c, root, a.supported, XCB_ATOM_ATOM, 1024);
    return std::find(supported.begin(), supported.end(), a.requestFrameExtents) != supported.end();
}

bool readExtents(xcb_connection_t* c, xcb_window_t w, const Atoms& a, QMargins& out)
{
    const auto v = property(c, w, a.frameExtents, XCB_ATOM_CARDINAL, 4);
    if (v.size() != 4) return false;
    // left, right, top, bottom
    out = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    return true;
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t w)
{
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
    return g ? g->root : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace

bool active() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

QMargins frameExtents(unsigned long win)
{
    xcb_connection_t* c = connection();
    if (!c || win == 0) return {};
    const auto w = static_cast<xcb_window_t>(win);
    const Atoms& a = atoms(c);
    const xcb_window_t root = rootOf(c, w);
    if (root == XCB_WINDOW_NONE || !managerRuns(c, root, a)) return {};

    QMargins m;
    // Set by the window manager while the window is managed, or by an earlier request.
    if (readExtents(c, w, a, m)) return m;

    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = a.requestFrameExtents;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);

    // Qt's own thread reads the events; asking for the property is all we need.
    const auto deadline = std::chrono::steady_clock::now() + answerDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (readExtents(c, w, a, m)) return m;
        std::this_thread::sleep_for(pollInterval);
    }
    return {};
}

}  // namespace platform::x11
