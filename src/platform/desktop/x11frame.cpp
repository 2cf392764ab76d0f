#include "platform/desktop/x11frame.h"

#include "platform/desktop/x11reply.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::x11 {

namespace {

// A window manager that supports the request answers within a few
// milliseconds; this only bounds the wait for one that hangs. The same bound
// covers every reply of the X server that one query waits for.
constexpr auto answerDeadline = std::chrono::milliseconds(500);

// Once the server has let a reply run out of time, we ask it nothing more
// about frames.
bool g_serverGaveUp = false;
// Once the window manager has let a frame request run out of time, we send
// no more; its _NET_FRAME_EXTENTS may still tell the frame once a window is
// mapped.
bool g_requestGaveUp = false;

struct Entry {
    Frame frame;
    // The window's own frame, told by the window manager: kept for the
    // window's life, so a picture always gets the same size.
    bool own = false;
};
std::unordered_map<xcb_window_t, Entry> g_frames;
// The tallest frame the window manager has told for any of our windows.
std::optional<QMargins> g_learnt;
std::function<void(unsigned long)> g_told;

// The reply, or none; once the server has let one run out of time, the
// frame is asked no more.
template <class T>
Reply<T> frameReply(xcb_connection_t* c, unsigned int sequence, Clock::time_point deadline)
{
    void* r = nullptr;
    if (!awaitReply(c, sequence, deadline, &r)) g_serverGaveUp = true;
    return Reply<T>(static_cast<T*>(r), &std::free);
}

struct Atoms {
    xcb_atom_t supportingWmCheck = XCB_ATOM_NONE, supported = XCB_ATOM_NONE,
               requestFrameExtents = XCB_ATOM_NONE, frameExtents = XCB_ATOM_NONE;
};

Atoms g_atoms;
bool g_haveAtoms = false;

// Interned once the server has answered all four.
bool atoms(xcb_connection_t* c, Clock::time_point deadline, Atoms& out)
{
    if (g_haveAtoms) {
        out = g_atoms;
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
    g_atoms = {got[0], got[1], got[2], got[3]};
    g_haveAtoms = true;
    out = g_atoms;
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

struct Manager {
    bool runs = false;
    bool answersRequest = false;
};

// An EWMH window manager runs when the root names a check window that names
// itself; a stale property left by one that has gone does not count.
Manager manager(xcb_connection_t* c, xcb_window_t root, const Atoms& a, Clock::time_point deadline)
{
    const auto check = property(c, root, a.supportingWmCheck, XCB_ATOM_WINDOW, 1, deadline);
    if (check.size() != 1) return {};
    const auto self = property(c, check[0], a.supportingWmCheck, XCB_ATOM_WINDOW, 1, deadline);
    if (self.size() != 1 || self[0] != check[0]) return {};
    const auto supported = property(c, root, a.supported, XCB_ATOM_ATOM, 1024, deadline);
    return {true, std::find(supported.begin(), supported.end(), a.requestFrameExtents) != supported.end()};
}

std::optional<QMargins> readExtents(xcb_connection_t* c, xcb_window_t w, const Atoms& a, Clock::time_point deadline)
{
    const auto v = property(c, w, a.frameExtents, XCB_ATOM_CARDINAL, 4, deadline);
    if (v.size() != 4) return std::nullopt;
    // left, right, top, bottom
    return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t w, Clock::time_point deadline)
{
    const auto g = frameReply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, w).sequence, deadline);
    return g ? g->root : xcb_window_t{XCB_WINDOW_NONE};
}

void learn(const QMargins& m)
{
    if (!g_learnt || m.top() > g_learnt->top()) g_learnt = m;
}

// The window manager's answer to the request, within the deadline.
std::optional<QMargins> request(xcb_connection_t* c, xcb_window_t w, xcb_window_t root, const Atoms& a,
                                Clock::time_point deadline)
{
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = a.requestFrameExtents;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    // Qt's own thread reads the events; asking for the property is all we need.
    // Each read has the server's own bound: one asked just before the window
    // manager's time is up is no sign of a server that hangs.
    while (Clock::now() < deadline) {
        if (auto m = readExtents(c, w, a, Clock::now() + answerDeadline)) return m;
        if (g_serverGaveUp) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    g_requestGaveUp = true;
    return std::nullopt;
}

// Our other windows the window manager may have framed meanwhile: their
// property may be set before we have seen the event that says so.
void learnFromOthers(xcb_connection_t* c, xcb_window_t w, const Atoms& a, Clock::time_point deadline)
{
    for (auto& [other, e] : g_frames) {
        if (other == w || e.own) continue;
        const auto m = readExtents(c, other, a, deadline);
        if (!m) continue;
        learn(*m);
        const Frame before = e.frame;
        e = {reckonFrame(true, m, g_learnt), true};
        // Told later, from the event loop: the window is placed anew then.
        if (e.frame != before)
            QTimer::singleShot(0, qApp, [other = other] {
                if (g_told) g_told(other);
            });
    }
}

Entry ask(xcb_connection_t* c, xcb_window_t w)
{
    const auto deadline = Clock::now() + answerDeadline;
    const auto guess = [] { return Entry{reckonFrame(true, std::nullopt, g_learnt), false}; };
    Atoms a;
    if (!atoms(c, deadline, a)) return guess();
    const xcb_window_t root = rootOf(c, w, deadline);
    if (root == XCB_WINDOW_NONE) return guess();
    const Manager m = manager(c, root, a, deadline);
    if (g_serverGaveUp) return guess();
    if (!m.runs) return {reckonFrame(false, std::nullopt, std::nullopt), true};
    // Set by the window manager while the window is managed, or by an earlier request.
    std::optional<QMargins> own = readExtents(c, w, a, deadline);
    if (!own && m.answersRequest && !g_requestGaveUp && !g_serverGaveUp) own = request(c, w, root, a, deadline);
    if (own) {
        learn(*own);
    } else if (!g_learnt) {
        learnFromOthers(c, w, a, deadline);
    }
    return {reckonFrame(true, own, g_learnt), own.has_value()};
}

// The window manager tells a frame by setting the property, at the latest
// while it maps the window: both are looked at for our windows whose own
// frame is not known yet. The property is read after the event has been
// handed on, not inside Qt's event handling.
class FrameWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t") return false;
        const auto* ev = static_cast<const xcb_generic_event_t*>(message);
        xcb_window_t w = XCB_WINDOW_NONE;
        switch (ev->response_type & 0x7F) {
        case XCB_MAP_NOTIFY: w = reinterpret_cast<const xcb_map_notify_event_t*>(ev)->window; break;
        case XCB_PROPERTY_NOTIFY: {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
            if (g_haveAtoms && p->atom == g_atoms.frameExtents) w = p->window;
            break;
        }
        default: return false;
        }
        const auto e = g_frames.find(w);
        if (e == g_frames.end() || e->second.own) return false;
        QTimer::singleShot(0, qApp, [w] { told(w); });
        return false;
    }

private:
    static void told(xcb_window_t w)
    {
        xcb_connection_t* c = connection();
        const auto e = g_frames.find(w);
        if (!c || g_serverGaveUp || !g_haveAtoms || e == g_frames.end() || e->second.own) return;
        const auto m = readExtents(c, w, g_atoms, Clock::now() + answerDeadline);
        if (!m) return;
        learn(*m);
        const Frame before = e->second.frame;
        e->second = {reckonFrame(true, m, g_learnt), true};
        if (e->second.frame != before && g_told) g_told(w);
    }
};

void watchFrames()
{
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    static FrameWatch watch;
    qApp->installNativeEventFilter(&watch);
}

}  // namespace

Frame frameOf(unsigned long win)
{
    xcb_connection_t* c = connection();
    if (!c || win == 0) return {};
    const auto w = static_cast<xcb_window_t>(win);
    watchFrames();
    auto known = g_frames.find(w);
    if (known != g_frames.end() && known->second.own) return known->second.frame;
    // Not told yet: ask again (the property may be set by now) or reckon
    // with what other windows have taught since.
    Entry e = g_serverGaveUp ? Entry{reckonFrame(true, std::nullopt, g_learnt), false} : ask(c, w);
    g_frames[w] = e;
    return e.frame;
}

void onFrameTold(std::function<void(unsigned long)> handler) { g_told = std::move(handler); }

}  // namespace platform::x11
