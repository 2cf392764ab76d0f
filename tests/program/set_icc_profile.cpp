// Sets the X root window's _ICC_PROFILE to the bytes of a file, as a colour
// manager does (8-bit CARDINAL items), or removes it with no file:
//   set_icc_profile [FILE]        on $DISPLAY
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "set_icc_profile: cannot reach the display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char name[] = "_ICC_PROFILE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom) return 1;
    xcb_void_cookie_t done;
    if (argc > 1) {
        std::ifstream in(argv[1], std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            std::fprintf(stderr, "set_icc_profile: cannot read %s\n", argv[1]);
            return 1;
        }
        done = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 8,
                                           static_cast<std::uint32_t>(bytes.size()), bytes.data());
    } else {
        done = xcb_delete_property_checked(c, root, atom->atom);
    }
    std::free(atom);
    xcb_generic_error_t* error = xcb_request_check(c, done);
    std::free(error);
    xcb_disconnect(c);
    return error ? 1 : 0;
}
