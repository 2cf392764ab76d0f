// A window manager for the program tests that announces
// _NET_REQUEST_FRAME_EXTENTS but never answers it. It maps and configures
// windows as asked and draws no frame. With --frame-on-map it sets
// _NET_FRAME_EXTENTS when it maps a window, as a framing window manager
// would once it manages it, so a frame asked for before and after the
// window appears differs.
#include "xatom.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void setProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, const std::uint32_t* v,
                 std::uint32_t n)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, 32, n, v);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool frameOnMap = argc > 1 && std::string(argv[1]) == "--frame-on-map";
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "silent_wm: cannot connect to the display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;

    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (xcb_generic_error_t* e =
            xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask))) {
        std::fprintf(stderr, "silent_wm: another window manager runs\n");
        std::free(e);
        return 1;
    }

    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t supported = atom(c, "_NET_SUPPORTED");
    const xcb_atom_t request = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");

    const xcb_window_t self = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, self, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    setProperty(c, self, check, XCB_ATOM_WINDOW, &self, 1);
    const std::uint32_t atoms[] = {check, supported, request, extents};
    setProperty(c, root, supported, XCB_ATOM_ATOM, atoms, 4);
    // Last: the tests wait for this one.
    setProperty(c, root, check, XCB_ATOM_WINDOW, &self, 1);
    xcb_flush(c);

    // left, right, top, bottom
    const std::uint32_t frame[4] = {4, 4, 24, 4};
    while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
        switch (ev->response_type & 0x7F) {
        case XCB_MAP_REQUEST: {
            const auto* m = reinterpret_cast<xcb_map_request_event_t*>(ev);
            if (frameOnMap) setProperty(c, m->window, extents, XCB_ATOM_CARDINAL, frame, 4);
            xcb_map_window(c, m->window);
            break;
        }
        case XCB_CONFIGURE_REQUEST: {
            const auto* r = reinterpret_cast<xcb_configure_request_event_t*>(ev);
            std::uint32_t values[7];
            int n = 0;
            std::uint16_t used = 0;
            auto take = [&](std::uint16_t bit, std::uint32_t v) {
                if (!(r->value_mask & bit)) return;
                used |= bit;
                values[n++] = v;
            };
            // In the order of the mask's bits.
            take(XCB_CONFIG_WINDOW_X, static_cast<std::uint32_t>(r->x));
            take(XCB_CONFIG_WINDOW_Y, static_cast<std::uint32_t>(r->y));
            take(XCB_CONFIG_WINDOW_WIDTH, r->width);
            take(XCB_CONFIG_WINDOW_HEIGHT, r->height);
            take(XCB_CONFIG_WINDOW_BORDER_WIDTH, r->border_width);
            take(XCB_CONFIG_WINDOW_SIBLING, r->sibling);
            take(XCB_CONFIG_WINDOW_STACK_MODE, r->stack_mode);
            xcb_configure_window(c, r->window, used, values);
            break;
        }
        default: break;  // _NET_REQUEST_FRAME_EXTENTS among them: never answered
        }
        std::free(ev);
        xcb_flush(c);
    }
    return 0;
}
