/*
 * Asks a Wayland compositor for the sizes of its outputs over a short-lived connection of its own,
 * separate from Qt's. The client library is opened at run time and called through a table of
 * pointers, which must outlive the connection and its proxies. Two round trips under one shared
 * deadline drive the exchange: registry events bind the outputs, whose own events then fill in
 * mode and transform. Handlers run only while events are dispatched, on the calling thread, so the
 * state they share needs no lock. A missing library, a failed connection or a late answer gives an
 * empty list.
 */
#include "platform/desktop/session.h"

#include <wayland-client-protocol.h>

#include <dlfcn.h>
#include <poll.h>

#include <chrono>
#include <memory>

namespace platform {

namespace {

// The client library is loaded only here, only in a Wayland session: the
// program itself needs it nowhere else, and X11 desktops may lack it.
struct Library {
    void* handle = nullptr;
    wl_display* (*connect)(const char*) = nullptr;
    void (*disconnect)(wl_display*) = nullptr;
    int (*getFd)(wl_display*) = nullptr;
    int (*flush)(wl_display*) = nullptr;
    int (*prepareRead)(wl_display*) = nullptr;
    int (*readEvents)(wl_display*) = nullptr;
    void (*cancelRead)(wl_display*) = nullptr;
    int (*dispatchPending)(wl_display*) = nullptr;
    wl_proxy* (*marshalConstructor)(wl_proxy*, uint32_t, const wl_interface*, ...) = nullptr;
    wl_proxy* (*marshalConstructorVersioned)(wl_proxy*, uint32_t, const wl_interface*, uint32_t, ...) = nullptr;
    int (*addListener)(wl_proxy*, void (**)(void), void*) = nullptr;
    void (*destroy)(wl_proxy*) = nullptr;
    const wl_interface* registryInterface = nullptr;
    const wl_interface* callbackInterface = nullptr;
    const wl_interface* outputInterface = nullptr;

    Library()
    {
        handle = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        bool all = true;
        // Serves functions and interface tables alike: the pointer's type is taken from the member
        // it fills, and one missing symbol clears the flag for good.
        auto get = [&](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(handle, name));
            all = all && f;
        };
        get(connect, "wl_display_connect");
        get(disconnect, "wl_display_disconnect");
        get(getFd, "wl_display_get_fd");
        get(flush, "wl_display_flush");
        get(prepareRead, "wl_display_prepare_read");
        get(readEvents, "wl_display_read_events");
        get(cancelRead, "wl_display_cancel_read");
        get(dispatchPending, "wl_display_dispatch_pending");
        get(marshalConstructor, "wl_proxy_marshal_constructor");
        get(marshalConstructorVersioned, "wl_proxy_marshal_constructor_versioned");
        get(addListener, "wl_proxy_add_listener");
        get(destroy, "wl_proxy_destroy");
        get(registryInterface, "wl_registry_interface");
        get(callbackInterface, "wl_callback_interface");
        get(outputInterface, "wl_output_interface");
        // All or nothing: callers test only the handle, so a null one must also stand for a
        // library that lacks a symbol. It also keeps the destructor from closing twice.
        if (!all) {
            dlclose(handle);
            handle = nullptr;
        }
    }
    ~Library()
    {
        if (handle) dlclose(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

struct Output {
    wl_proxy* proxy = nullptr;
    // Stays invalid, and so counts as empty, until a current mode arrives.
    QSize mode;
    int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
};

struct State {
    const Library* lib = nullptr;
    // Held by pointer because each Output's address is handed to libwayland as listener data and
    // must not move when the vector grows.
    std::vector<std::unique_ptr<Output>> outputs;
    bool synced = false;
};

void onGeometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                int32_t transform)
{
    static_cast<Output*>(data)->transform = transform;
}

void onMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    if (flags & WL_OUTPUT_MODE_CURRENT) static_cast<Output*>(data)->mode = QSize(width, height);
}

// Needed though it does nothing: libwayland aborts on an event whose listener entry is null.
void onDone(void*, wl_output*) {}
void onScale(void*, wl_output*, int32_t) {}

// Bound at version 2: no event after the scale comes.
const wl_output_listener outputListener = [] {
    wl_output_listener l{};
    l.geometry = onGeometry;
    l.mode = onMode;
    l.done = onDone;
    l.scale = onScale;
    return l;
}();

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* s = static_cast<State*>(data);
    // Compares the text, not the pointers: the name comes out of the compositor's message.
    if (std::string_view(interface) != s->lib->outputInterface->name) return;
    auto o = std::make_unique<Output>();
    o->proxy = s->lib->marshalConstructorVersioned(reinterpret_cast<wl_proxy*>(registry), WL_REGISTRY_BIND,
                                                   s->lib->outputInterface, 2u, name,
                                                   s->lib->outputInterface->name, 2u, nullptr);
    if (!o->proxy) return;
    s->lib->addListener(o->proxy, reinterpret_cast<void (**)(void)>(const_cast<wl_output_listener*>(&outputListener)),
                        o.get());
    s->outputs.push_back(std::move(o));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

// The data is the local flag in roundTrip that dispatchUntil watches.
void onSynced(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener syncListener = {onSynced};

using Clock = std::chrono::steady_clock;

// Sends what is queued and handles events until *flag is set; false when
// the compositor did not answer before the deadline or the connection broke.
bool dispatchUntil(const Library& lib, wl_display* d, const bool* flag, Clock::time_point deadline)
{
    while (!*flag) {
        if (lib.dispatchPending(d) < 0) return false;
        if (*flag) break;
        // Fails while events are still queued; the loop then dispatches those first. Once it
        // succeeds, it must be paired with either a read or a cancel.
        if (lib.prepareRead(d) != 0) continue;
        // Without this the requests could stay in the client's buffer, and the poll would wait for
        // an answer to something never sent.
        lib.flush(d);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{lib.getFd(d), POLLIN, 0};
        // Whole milliseconds only: with 0.6 ms left the count is 0 and the wait ends.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            lib.cancelRead(d);
            return false;
        }
        if (lib.readEvents(d) < 0) return false;
    }
    return true;
}

// A round trip: every event the compositor sent before it answers the sync.
bool roundTrip(const Library& lib, wl_display* d, Clock::time_point deadline)
{
    bool done = false;
    wl_proxy* cb = lib.marshalConstructor(reinterpret_cast<wl_proxy*>(d), WL_DISPLAY_SYNC, lib.callbackInterface,
                                          nullptr);
    if (!cb) return false;
    lib.addListener(cb, reinterpret_cast<void (**)(void)>(const_cast<wl_callback_listener*>(&syncListener)), &done);
    const bool ok = dispatchUntil(lib, d, &done, deadline);
    // Destroyed on failure too, since its listener data points to a local that is about to go.
    lib.destroy(cb);
    return ok;
}

}  // namespace

std::vector<QSize> waylandOutputs(const char* waylandDisplay, std::chrono::milliseconds bound)
{
    const Library lib;
    if (!lib.handle) return {};
    wl_display* d = lib.connect(waylandDisplay);
    if (!d) return {};
    const auto deadline = Clock::now() + bound;
    State s;
    s.lib = &lib;
    wl_proxy* registry = lib.marshalConstructor(reinterpret_cast<wl_proxy*>(d), WL_DISPLAY_GET_REGISTRY,
                                                lib.registryInterface, nullptr);
    std::vector<QSize> sizes;
    if (registry) {
        lib.addListener(registry, reinterpret_cast<void (**)(void)>(const_cast<wl_registry_listener*>(&registryListener)),
                        &s);
        // The first round trip names the outputs, the second brings their modes.
        if (roundTrip(lib, d, deadline) && roundTrip(lib, d, deadline)) {
            for (const auto& o : s.outputs) {
                // Odd transform values are the quarter turns, flipped or not: a 1920x1080 mode
                // with transform 1 is reported as 1080x1920, with transform 2 unchanged.
                if (o->mode.isEmpty()) continue;
                // Turned by a quarter, the output shows the mode on its side.
                sizes.push_back(o->transform % 2 ? o->mode.transposed() : o->mode);
            }
        }
    }
    // Reached after a failed round trip as well; proxies have to go before the connection they
    // belong to.
    for (const auto& o : s.outputs) lib.destroy(o->proxy);
    if (registry) lib.destroy(registry);
    lib.disconnect(d);
    return sizes;
}

}  // namespace platform
