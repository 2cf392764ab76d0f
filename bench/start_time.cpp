// Starts a program on the X display and prints the seconds from its start
// to the map of its first top-level window, then ends it. Driven by
// start_bench.sh.
//   start_time <program> [argument...]
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: start_time <program> [argument...]\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "start_time: no X display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask));

    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 1;
    bool ended = false;
    pollfd x{xcb_get_file_descriptor(c), POLLIN, 0};
    // Until its first window, or its end without one (a program that cannot
    // start), or the display's.
    while (status != 0 && !ended && !xcb_connection_has_error(c)) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
            std::free(e);
            if (!mapped || status == 0) continue;
            const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
            std::printf("%.6f\n", d.count());
            status = 0;
        }
        if (status != 0) ended = waitpid(pid, nullptr, WNOHANG) == pid || poll(&x, 1, 20) < 0;
    }
    if (ended) {
        std::fprintf(stderr, "start_time: %s ended without a window\n", argv[1]);
    } else {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    xcb_disconnect(c);
    return status;
}
