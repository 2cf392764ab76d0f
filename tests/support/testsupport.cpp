#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

MessageRecorder::MessageRecorder()
{
    platform::setMessageHook([this](platform::MessageKind kind, const std::string& text) {
        messages_.push_back({kind, text});
    });
}

MessageRecorder::~MessageRecorder() { platform::setMessageHook({}); }

std::vector<std::string> MessageRecorder::texts() const
{
    std::vector<std::string> r;
    for (const auto& m : messages_) r.push_back(m.text);
    return r;
}

TempDir::TempDir()
{
    std::string templ = QDir::tempPath().toStdString() + "/lumaroll-test-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ + "/";
}

TempDir::~TempDir()
{
    // Restore permissions a test may have taken away, then remove everything.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
        // Nothing sensible to do in a destructor; the folder is in /tmp.
    }
}

}  // namespace testsupport
