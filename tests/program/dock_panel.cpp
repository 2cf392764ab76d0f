// A panel for the program tests under window managers that come without
// one: a dock window along the bottom of the screen that reserves its
// height (_NET_WM_STRUT_PARTIAL), as a desktop's task bar does.
// Argument: the height in pixels (default 30). Runs until killed.
#include "xatom.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const int height = argc > 1 ? std::atoi(argv[1]) : 30;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) || height <= 0) {
        std::fprintf(stderr, "dock_panel: cannot connect to the display or bad height\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int w = screen->width_in_pixels, h = screen->height_in_pixels;
    const xcb_window_t win = xcb_generate_id(c);
    const std::uint32_t values[] = {0x404040};  // grey, to be seen on screenshots
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, static_cast<std::int16_t>(h - height),
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    // left, right, top, bottom, then the start and end of each.
    const std::uint32_t strut[12] = {0, 0, 0, static_cast<std::uint32_t>(height), 0, 0, 0, 0, 0, 0, 0,
                                     static_cast<std::uint32_t>(w - 1)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                        strut);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
    // Where we put it, or the window manager places it like any window.
    std::uint32_t hints[18] = {1 | 2 | 4 | 8, 0, static_cast<std::uint32_t>(h - height), static_cast<std::uint32_t>(w),
                               static_cast<std::uint32_t>(height)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    const char name[] = "dock_panel";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof name - 1, name);
    xcb_map_window(c, win);
    xcb_flush(c);
    while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) std::free(ev);
    return 0;
}
