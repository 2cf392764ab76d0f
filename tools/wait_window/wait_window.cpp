// Waits until a window whose title matches an extended regular expression
// (case folded, as xdotool's --name) is on screen, and prints its id:
//   wait_window REGEX SECONDS [PID]       on $DISPLAY
// Exit status 0 when found, 1 after SECONDS, 2 when process PID ended
// first, 3 without a display.
// It waits on the server's events instead of asking again and again, so a
// timing taken with it is exact to the event and costs the timed program no
// CPU. Windows framed by a window manager are found as well: every window
// is watched for children, titles and maps.
#include "xatom.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Waiter {
    xcb_connection_t* c;
    regex_t pattern;
    xcb_atom_t netName, utf8;

    void watch(xcb_window_t w)
    {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
    }

    bool shown(xcb_window_t w)
    {
        // Viewable: mapped, and every window above it too.
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool yes = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return yes;
    }

    bool matches(xcb_window_t w)
    {
        std::string title = textProperty(c, w, netName, utf8);
        if (title.empty()) title = textProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        return !title.empty() && regexec(&pattern, title.c_str(), 0, nullptr, 0) == 0 && shown(w);
    }

    // Watches w and everything below it; true when one of them is the window.
    bool look(xcb_window_t w)
    {
        watch(w);
        if (matches(w)) return found(w);
        xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!t) return false;
        const xcb_window_t* kids = xcb_query_tree_children(t);
        const std::vector<xcb_window_t> children(kids, kids + xcb_query_tree_children_length(t));
        std::free(t);
        for (const xcb_window_t k : children)
            if (look(k)) return true;
        return false;
    }

    bool found(xcb_window_t w)
    {
        std::printf("%u\n", w);
        return true;
    }
};

// Waits with the display and the expression open; main frees them, so that
// a build with the leak checker ends with the status meant.
int waitFor(Waiter& w, std::chrono::steady_clock::time_point deadline, pid_t pid)
{
    xcb_connection_t* c = w.c;
    // Watched before the first look, so that no window slips in between.
    if (w.look(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root)) return 0;
    xcb_flush(c);
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The window the news is about; a map shows its children too.
            xcb_window_t which = XCB_NONE;
            switch (e->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: which = reinterpret_cast<xcb_create_notify_event_t*>(e)->window; break;
            case XCB_REPARENT_NOTIFY: which = reinterpret_cast<xcb_reparent_notify_event_t*>(e)->window; break;
            case XCB_MAP_NOTIFY: which = reinterpret_cast<xcb_map_notify_event_t*>(e)->window; break;
            case XCB_PROPERTY_NOTIFY: {
                const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                if (p->atom == w.netName || p->atom == XCB_ATOM_WM_NAME) which = p->window;
                break;
            }
            default: break;
            }
            std::free(e);
            if (which != XCB_NONE && w.look(which)) return 0;
        }
        if (xcb_connection_has_error(c)) return 3;
        xcb_flush(c);
        if (pid > 0 && kill(pid, 0) != 0) return 2;
        if (std::chrono::steady_clock::now() >= deadline) return 1;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&p, 1, 10);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: wait_window REGEX SECONDS [PID]\n");
        return 3;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::atof(argv[2])));
    const pid_t pid = argc > 3 ? static_cast<pid_t>(std::atol(argv[3])) : 0;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "wait_window: cannot reach the display\n");
        xcb_disconnect(c);
        return 3;
    }
    Waiter w{c, {}, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING")};
    int status = 3;
    if (regcomp(&w.pattern, argv[1], REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
        std::fprintf(stderr, "wait_window: bad expression %s\n", argv[1]);
    } else {
        status = waitFor(w, deadline, pid);
        regfree(&w.pattern);
    }
    xcb_disconnect(c);
    return status;
}
