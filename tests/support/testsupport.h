#pragma once
// Helpers shared by the GoogleTest programs that run a QApplication.
#include "fixtures.h"
#include "platform/ui/messages.h"

#include <QTimer>
#include <QWidget>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct Message {
    platform::MessageKind kind;
    std::string text;
    bool operator==(const Message&) const = default;
};

// Collects every message box shown while it lives; each box is answered
// with "OK" at once.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    const std::vector<Message>& messages() const { return messages_; }
    std::vector<std::string> texts() const;
    void clear() { messages_.clear(); }

private:
    std::vector<Message> messages_;
};

// Each fails the test when the system call fails.
void makeDir(const std::string& path);
void touch(const std::string& path, mode_t mode = 0644);
void makeLink(const std::string& target, const std::string& path);
void makeFifo(const std::string& path);
// A socket's node, left behind when the socket is closed.
void makeSocket(const std::string& path);

// A temporary folder to lay out a tree in, by paths relative to it.
class TempTree {
protected:
    void mkdir(const std::string& rel) { makeDir(at(rel)); }
    void touch(const std::string& rel, mode_t mode = 0644) { testsupport::touch(at(rel), mode); }
    void link(const std::string& target, const std::string& rel) { makeLink(target, at(rel)); }
    void fifo(const std::string& rel) { makeFifo(at(rel)); }
    void socketNode(const std::string& rel) { makeSocket(at(rel)); }
    std::string at(const std::string& rel) const { return tmp.path() + rel; }

    TempDir tmp;
};

// Runs fn once, from the event loop, as soon as w is the modal window on
// screen; never after it is destroyed. A plain zero timer would fire too
// early where events are dispatched before w appears (the scan does).
class WhenModal {
public:
    WhenModal(QWidget* w, std::function<void()> fn);
    WhenModal(const WhenModal&) = delete;
    WhenModal& operator=(const WhenModal&) = delete;

private:
    QTimer timer_;
    std::function<void()> fn_;
};

}  // namespace testsupport
