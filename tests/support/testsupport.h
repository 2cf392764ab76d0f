#pragma once
// Helpers shared by the test programs.
#include "platform/messages.h"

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

// A fresh temporary folder, removed with everything below it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Always ends in "/".
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace testsupport
