#pragma once
// Modal message boxes with one "OK" button: the only way the program speaks
// to the user.
#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class MessageKind {
    Warning,      // caption "Warnung"
    Information,  // caption "Information"
    Error,        // caption "Lumaroll": errors that surface outside any operation
};

void showMessage(MessageKind kind, std::string_view text);
inline void warning(std::string_view text) { showMessage(MessageKind::Warning, text); }
inline void information(std::string_view text) { showMessage(MessageKind::Information, text); }
inline void errorBox(std::string_view text) { showMessage(MessageKind::Error, text); }

// Tests see every box through this: it is called once the box is on screen
// (kind and exact text), and the box is then answered with "OK" as a person
// would, so nothing waits for a person. An empty function removes the hook.
using MessageHook = std::function<void(MessageKind, const std::string&)>;
void setMessageHook(MessageHook hook);

}  // namespace platform
