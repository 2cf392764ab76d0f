// Holds a key over a window as a keyboard's repeat does, through XTest, and
// notes what the window shows meanwhile. Driven by hold_bench.sh.
//
//   hold_keys <window> <Right|Left> <presses-per-second> <presses>
//       presses the key that often at that rate (press, and release half a
//       period later); with 0 presses a second, each press comes as soon as
//       the picture of the press before has been painted (steps with no
//       pause). Ends once the window has shown nothing new for a second.
//
// It prints, each with the seconds since its first press:
//   press <t>            the server has the press
//   title <t> <title>    the window's title changed
//   paint <t>            the server drew into the window (XDamage)
// after a first line "shown <title>", the title before the first press.
// The window is given the input focus first, as without a window manager.
#include "xatom.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr xcb_keysym_t keysymRight = 0xff53, keysymLeft = 0xff51;
// The window has shown all once it has changed nothing for this long.
constexpr auto quiet = std::chrono::seconds(1);
// However long the program runs on.
constexpr auto deadline = std::chrono::seconds(120);

struct Session {
    xcb_connection_t* c;
    xcb_window_t window;
    xcb_atom_t netName, utf8;
    std::uint8_t damageEvent = 0;
    Clock::time_point t0;
    Clock::time_point lastChange;
    bool titleChanged = false;  // since the last press
    bool paintedSince = false;  // a paint after that title change
    const char* gone = nullptr;  // why the window is no longer served

    double since(Clock::time_point t) const { return std::chrono::duration<double>(t - t0).count(); }

    std::string title() { return textProperty(c, window, netName, utf8); }

    // Waits for the server's events until `until`, noting them; false once
    // the window is gone.
    bool serve(Clock::time_point until)
    {
        for (;;) {
            xcb_flush(c);
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                const Clock::time_point now = Clock::now();
                const int type = e->response_type & 0x7f;
                if (type == XCB_PROPERTY_NOTIFY &&
                    reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == netName) {
                    std::printf("title %.6f %s\n", since(now), title().c_str());
                    titleChanged = true;
                    paintedSince = false;
                    lastChange = now;
                } else if (damageEvent && type == damageEvent + XCB_DAMAGE_NOTIFY) {
                    std::printf("paint %.6f\n", since(now));
                    paintedSince = titleChanged;
                    lastChange = now;
                } else if (type == XCB_DESTROY_NOTIFY || type == XCB_UNMAP_NOTIFY) {
                    gone = type == XCB_DESTROY_NOTIFY ? "the window was destroyed" : "the window was unmapped";
                    std::free(e);
                    return false;
                }
                std::free(e);
            }
            if (xcb_connection_has_error(c)) {
                gone = "the X connection failed";
                return false;
            }
            // Rounded up: a wait of less than a millisecond would not wait.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return true;
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        }
    }

    xcb_keycode_t keycodeOf(xcb_keysym_t sym)
    {
        const xcb_setup_t* setup = xcb_get_setup(c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
        xcb_keycode_t code = 0;
        if (r) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
            for (int i = 0; i < count * r->keysyms_per_keycode && !code; ++i)
                if (syms[i] == sym) code = static_cast<xcb_keycode_t>(setup->min_keycode + i / r->keysyms_per_keycode);
        }
        std::free(r);
        return code;
    }

    // Sends the key event and returns once the server has handled it.
    void fake(std::uint8_t type, xcb_keycode_t code)
    {
        xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: hold_keys <window> <Right|Left> <presses-per-second> <presses>\n");
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const std::string key = argv[2];
    const double rate = std::atof(argv[3]);
    const int presses = std::atoi(argv[4]);
    if ((key != "Right" && key != "Left") || rate < 0 || presses < 1) {
        std::fprintf(stderr, "hold_keys: bad arguments\n");
        return 2;
    }
    Session s{};
    s.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(s.c)) {
        std::fprintf(stderr, "hold_keys: no X display\n");
        return 2;
    }
    s.window = window;
    s.netName = atom(s.c, "_NET_WM_NAME");
    s.utf8 = atom(s.c, "UTF8_STRING");
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(s.c, &xcb_damage_id);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(s.c, &xcb_test_id);
    if (!damage || !damage->present || !xtest || !xtest->present) {
        std::fprintf(stderr, "hold_keys: the X server lacks DAMAGE or XTEST\n");
        return 2;
    }
    std::free(xcb_damage_query_version_reply(s.c, xcb_damage_query_version(s.c, 1, 1), nullptr));
    s.damageEvent = damage->first_event;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (xcb_request_check(s.c, xcb_change_window_attributes_checked(s.c, window, XCB_CW_EVENT_MASK, &mask))) {
        std::fprintf(stderr, "hold_keys: no window 0x%x\n", window);
        return 2;
    }
    const xcb_damage_damage_t d = xcb_generate_id(s.c);
    xcb_damage_create(s.c, d, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_set_input_focus(s.c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    const xcb_keycode_t code = s.keycodeOf(key == "Right" ? keysymRight : keysymLeft);
    if (!code) {
        std::fprintf(stderr, "hold_keys: no key for %s\n", key.c_str());
        return 2;
    }

    std::printf("shown %s\n", s.title().c_str());
    s.t0 = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rate > 0 ? 1 / rate : 0));
    bool alive = true;
    for (int i = 0; i < presses && alive; ++i) {
        if (rate > 0) {
            alive = s.serve(s.t0 + i * period);
        } else if (i > 0) {
            // The next press once the picture of this one is painted.
            const Clock::time_point giveUp = Clock::now() + deadline;
            while (alive && !(s.titleChanged && s.paintedSince) && Clock::now() < giveUp)
                alive = s.serve(Clock::now() + std::chrono::milliseconds(1));
            // Its paint may come in more than one piece.
            if (alive) alive = s.serve(Clock::now() + std::chrono::milliseconds(5));
        }
        if (!alive) break;
        s.titleChanged = s.paintedSince = false;
        s.fake(XCB_KEY_PRESS, code);
        std::printf("press %.6f\n", s.since(Clock::now()));
        alive = s.serve(Clock::now() + (rate > 0 ? period / 2 : Clock::duration::zero()));
        s.fake(XCB_KEY_RELEASE, code);
    }
    s.lastChange = Clock::now();
    const Clock::time_point giveUp = s.lastChange + deadline;
    while (alive && Clock::now() - s.lastChange < quiet && Clock::now() < giveUp)
        alive = s.serve(std::min(s.lastChange + quiet, giveUp));
    xcb_damage_destroy(s.c, d);
    xcb_disconnect(s.c);
    std::fflush(stdout);
    if (!alive) std::fprintf(stderr, "hold_keys: %s\n", s.gone ? s.gone : "the window went away");
    return alive ? 0 : 1;
}
