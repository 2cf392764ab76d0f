#pragma once
// A look-ahead whose reads of some files do not return until the test
// releases them: inside a file-system call, as on a share that stopped
// answering, or outside one, as while a large picture is decoded. Released
// when it goes, and it waits then for the helpers left behind to end. It
// notes the file of every read, in the order they begin.
#include "pictures/lookahead.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace viewertest {

class StalledRead {
public:
    enum class Where { InFileCall, Decoding };
    explicit StalledRead(std::string path, Where where = Where::InFileCall) : StalledRead(std::vector{path}, where) {}
    explicit StalledRead(std::vector<std::string> paths, Where where = Where::InFileCall)
        : paths_(std::move(paths)), where_(where)
    {
    }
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
                [state = state_, paths = paths_, where = where_](const pictures::Job& job,
                                                                  const std::atomic<bool>* cancel) {
                    {
                        std::lock_guard lock(state->mutex);
                        state->reads.push_back(job.key.path);
                    }
                    if (std::find(paths.begin(), paths.end(), job.key.path) != paths.end()) {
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

    // The files read so far, in the order their reads began.
    std::vector<std::string> reads() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->reads;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        std::vector<std::string> reads;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::string> paths_;
    Where where_;
};

}  // namespace viewertest
