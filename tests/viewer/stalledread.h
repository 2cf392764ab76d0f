#pragma once
// A look-ahead whose reads of one file do not return until the test
// releases them: inside a file-system call, as on a share that stopped
// answering, or outside one, as while a large picture is decoded. Released
// when it goes, and it waits then for the worker left behind to end.
#include "pictures/lookahead.h"

#include <QElapsedTimer>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace viewertest {

class StalledRead {
public:
    enum class Where { InFileCall, Decoding };
    explicit StalledRead(std::string path, Where where = Where::InFileCall) : path_(std::move(path)), where_(where) {}
    ~StalledRead()
    {
        release();
        QElapsedTimer t;
        t.start();
        while (pictures::LookAhead::strays() > 0 && t.elapsed() < 5000) QThread::msleep(5);
    }
    StalledRead(const StalledRead&) = delete;
    StalledRead& operator=(const StalledRead&) = delete;

    pictures::LookAhead::Hooks hooks() const
    {
        return {platform::startHelper,
                [state = state_, path = path_, where = where_](const pictures::Job& job,
                                                                const std::atomic<bool>* cancel) {
                    if (job.key.path == path) {
                        std::optional<pictures::FileCall> call;
                        if (where == Where::InFileCall) call.emplace();
                        std::unique_lock lock(state->mutex);
                        state->entered = true;
                        state->changed.wait(lock, [&] { return state->released; });
                    }
                    return pictures::load(job, cancel);
                }};
    }

    void release()
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

    // Whether a read of the file has begun (and, unless released, waits).
    bool entered() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->entered;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::string path_;
    Where where_;
};

}  // namespace viewertest
