#pragma once
// A file's stamp asked off the window thread and waited for with a bound:
// a share that stopped answering does not answer a stat either.
#include "pictures/picture.h"
#include "platform/base/helpers.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace pictures {

class StampQuestions {
public:
    using Ask = std::function<FileStamp(const std::string& path)>;
    using Start = std::function<std::thread(std::function<void()>)>;

    // Tests replace how a stamp is taken and how the helper is started.
    explicit StampQuestions(Ask ask = stampOf, Start start = platform::startHelper);

    // The file's stamp of now, or nothing when it has not answered within
    // bound. A file whose question is still unanswered is not asked again:
    // the next call waits for that answer instead, so no more than one
    // helper is ever stuck on one file. An answer that came after its wait
    // had ended is too old to be used.
    std::optional<FileStamp> ask(const std::string& path, std::chrono::milliseconds bound);

private:
    struct Question;
    Ask ask_;
    Start start_;
    std::map<std::string, std::shared_ptr<Question>> open_;
};

}  // namespace pictures
