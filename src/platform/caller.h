#pragma once
// The walk's own file-system calls made off the window thread: one helper
// thread makes them one at a time, and the window thread waits for each
// while it keeps dispatching. A call that does not come back (a share that
// stopped answering) is given up once the walk is cancelled; the helper is
// then left behind (platform/helpers.h) and its late answer dropped.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace platform {

// Thrown by a wait the user cancelled. Not a std::exception, so that no
// handler that logs failures takes it for one.
struct Cancelled {};

class Caller {
public:
    // idle: called about every 10 ms while a call is waited for.
    // cancelled: true once the walk is to stop; a call still not back
    // `patience` after that is given up.
    Caller(std::function<void()> idle, std::function<bool()> cancelled);
    ~Caller();  // never waits: a helper still in a call is left behind
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // f() made on the helper: its value, or its exception; Cancelled when
    // given up. f must own everything it touches (capture by value), since
    // it may outlive the wait. seconds: how long f itself took.
    template <class F>
    auto call(F f, double* seconds = nullptr) -> decltype(f())
    {
        using R = decltype(f());
        auto slot = std::make_shared<std::optional<R>>();
        run([slot, f = std::move(f)]() mutable { slot->emplace(f()); }, seconds);
        return std::move(**slot);
    }

    struct Shared;

private:
    // Runs task on the helper and waits; rethrows what task threw.
    void run(std::function<void()> task, double* seconds);

    std::function<void()> idle_;
    std::function<bool()> cancelled_;
    std::shared_ptr<Shared> s_;  // the helper's; replaced after one is left behind
};

}  // namespace platform
