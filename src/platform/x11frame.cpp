#include "platform/x11frame.h"

#include "platform/x11reply.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::x11 {

namespace {

// A window manager that supports the request answers within a few
// milliseconds; this only bounds the wait for one that hangs. The same bound
// covers every reply of the X server that one query waits for.
constexpr auto answerDeadline = std::chrono::milliseconds(500);

// Once the window manager or the server has let a query run out of time, we
// ask no more: every later window counts as frameless at once.
bool g_gaveUp = false;
// Each window's frame, asked once: a frame that changed between two fits
// would give the same picture two sizes.
std::unordered_map<xcb_window_t, QMargins> g_frames;

// The reply, or none; once the server has let one run out of time, the
// frame is asked no more.
template <class T>
Reply<T> frameReply(xcb_connection_t* c, unsigned int sequence, Clock::time_point deadline)
{
    void* r = nullptr;
    if (!awaitReply(c, sequence, deadline, &r)) g_gaveUp = true;
    return Reply<T>(static_cast<T*>(r), &std::free);
}

struct Atoms {
    xcb_atom_t supportingWmCheck = XCB_ATOM_NONE, supported = XCB_ATOM_NONE,
               requestFrameExtents = XCB_ATOM_NONE, frameExtents = XCB_ATOM_NONE;
};

// Interned once the server has answered all four.
bool atoms(xcb_connection_t* c, Clock::time_point deadline, Atoms& out)
{
    static Atoms known;
    static bool have = false;
    if (have) {
        out = known;
        return true;
    }
    const char* names[4] = {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_REQUEST_FRAME_EXTENTS",
                            "_NET_FRAME_EXTENTS"};
    xcb_intern_atom_cookie_t cookies[4];
    for (int i = 0; i < 4; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t got[4] = {};
    bool all = true;
    for (int i = 0; i < 4; ++i) {
        if (!all) {
            xcb_discard_reply(c, cookies[i].sequence);
            continue;
        }
        const auto r = frameReply<xcb_intern_atom_reply_t>(c, cookies[i].sequence, deadline);
        if (r) got[i] = r->atom;
        all = r != nullptr;
    }
    if (!all) return false;
    known = {got[0], got[1], got[2], got[3]};
    have = true;
    out = known;
    return true;
}

// The 32-bit items of a property, empty when it is not set with that type
// or the server did not answer in time.
std::vector<std::uint32_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                    std::uint32_t maxItems, Clock::time_point deadline)
{
    const auto cookie = xcb_get_property(c, 0, w, prop, type, 0, maxItems);
    const auto r = frameReply<xcb_get_property_reply_t>(c, cookie.sequence, deadline);
    if (!r || r->type != type || r->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    return {data, data + xcb_get_property_value_length(r.get()) / 4};
}

// An EWMH window manager runs when the root names a check window that names
// itself; a stale property left by one that has gone does not count.
bool managerRuns(xcb_connection_t* c, xcb_window_t root, const Atoms& a, Clock::time_point deadline)
{
    const auto check = property(c, root, a.supportingWmCheck, XCB_ATOM_WINDOW, 1, deadline);
    if (check.size() != 1) return false;
    const auto self = property(c, check[0], a.supportingWmCheck, XCB_ATOM_WINDOW, 1, deadline);
    if (self.size() != 1 || self[0] != check[0]) return false;
    const auto supported = property(c, root, a.supported, XCB_ATOM_ATOM, 1024, deadline);
    return std::find(supported.begin(), supported.end(), a.requestFrameExtents) != supported.end();
}

bool readExtents(xcb_connection_t* c, xcb_window_t w, const Atoms& a, Clock::time_point deadline, QMargins& out)
{
    const auto v = property(c, w, a.frameExtents, XCB_ATOM_CARDINAL, 4, deadline);
    if (v.size() != 4) return false;
    // left, right, top, bottom
    out = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    return true;
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t w, Clock::time_point deadline)
{
    const auto g = frameReply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, w).sequence, deadline);
    return g ? g->root : xcb_window_t{XCB_WINDOW_NONE};
}

QMargins ask(xcb_connection_t* c, xcb_window_t w)
{
    const auto deadline = Clock::now() + answerDeadline;
    Atoms a;
    if (!atoms(c, deadline, a)) return {};
    const xcb_window_t root = rootOf(c, w, deadline);
    if (root == XCB_WINDOW_NONE || !managerRuns(c, root, a, deadline)) return {};

    QMargins m;
    // Set by the window manager while the window is managed, or by an earlier request.
    if (readExtents(c, w, a, deadline, m) || g_gaveUp) return m;

    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = a.requestFrameExtents;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);

    // Qt's own thread reads the events; asking for the property is all we need.
    while (Clock::now() < deadline) {
        if (readExtents(c, w, a, deadline, m)) return m;
        if (g_gaveUp) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    g_gaveUp = true;
    return {};
}

}  // namespace

bool active() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

QMargins frameExtents(unsigned long win)
{
    xcb_connection_t* c = connection();
    if (!c || win == 0) return {};
    const auto w = static_cast<xcb_window_t>(win);
    const auto known = g_frames.find(w);
    if (known != g_frames.end()) return known->second;
    const QMargins m = g_gaveUp ? QMargins() : ask(c, w);
    g_frames.emplace(w, m);
    return m;
}

}  // namespace platform::x11
