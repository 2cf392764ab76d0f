#pragma once
// Failures of platform operations travel as this exception; its message is
// the exact (UTF-8) text the user is shown.
#include <stdexcept>
#include <string>

namespace platform {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace platform
