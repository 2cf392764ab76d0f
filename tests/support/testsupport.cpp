/*
 * Lets GoogleTest programs record messages, lay out file-system nodes and act on a modal window.
 * The node helpers use ASSERT, which ends only the helper itself: the test is marked failed but
 * runs on.
 */
#include "testsupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {

MessageRecorder::MessageRecorder()
{
    platform::setMessageHook([this](platform::MessageKind kind, const std::string& text) {
        messages_.push_back({kind, text});
    });
}

// The hook holds this recorder's address, so it must be gone before the recorder is.
MessageRecorder::~MessageRecorder() { platform::setMessageHook({}); }

std::vector<std::string> MessageRecorder::texts() const
{
    std::vector<std::string> r;
    for (const auto& m : messages_) r.push_back(m.text);
    return r;
}

void makeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

void touch(const std::string& path, mode_t mode)
{
    // Without O_TRUNC an existing file keeps its content; mode counts only for a new one, less the
    // umask.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

void makeLink(const std::string& target, const std::string& path)
{
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

void makeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

void makeSocket(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so that a zero byte from addr{} still ends the copied path.
    ASSERT_LT(path.size(), sizeof addr.sun_path) << path;
    path.copy(addr.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // EXPECT, not ASSERT, so that the socket is closed even when bind fails.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
    ::close(fd);
}

WhenModal::WhenModal(QWidget* w, std::function<void()> fn) : fn_(std::move(fn))
{
    QObject::connect(&timer_, &QTimer::timeout, [this, w] {
        if (QApplication::activeModalWidget() != w) return;
        // Stopped first: fn_ may run an event loop, where the timer would fire again.
        timer_.stop();
        fn_();
    });
    timer_.start(5);
}

}  // namespace testsupport
