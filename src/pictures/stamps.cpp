#include "pictures/stamps.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

namespace pictures {

// Shared with the helper, which may outlive the asker.
struct StampQuestions::Question {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<FileStamp> answer;
};

StampQuestions::StampQuestions(Ask ask, Start start) : ask_(std::move(ask)), start_(std::move(start)) {}

std::optional<FileStamp> StampQuestions::ask(const std::string& path, std::chrono::milliseconds bound)
{
    std::shared_ptr<Question> q;
    if (auto it = open_.find(path); it != open_.end()) {
        // Held past the lock: the erase may drop the last other owner.
        const std::shared_ptr<Question> open = it->second;
        std::lock_guard lock(open->mutex);
        if (open->answer) {
            open_.erase(it);
        } else {
            q = open;
        }
    }
    if (!q) {
        q = std::make_shared<Question>();
        try {
            std::thread t = start_([q, ask = ask_, path] {
                const FileStamp s = ask(path);
                std::lock_guard lock(q->mutex);
                q->answer = s;
                q->answered.notify_all();
            });
            // Its end is the helpers' business: it owns all it touches.
            platform::leaveBehind(t);
        } catch (const std::system_error&) {
            return std::nullopt;
        }
        open_[path] = q;
    }
    std::unique_lock lock(q->mutex);
    if (!q->answered.wait_for(lock, bound, [&] { return q->answer.has_value(); })) return std::nullopt;
    const FileStamp s = *q->answer;
    lock.unlock();
    open_.erase(path);
    return s;
}

}  // namespace pictures
