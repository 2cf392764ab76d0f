#pragma once
// Application-wide services the windows rely on: event dispatch, modal
// display and the program file.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QKeyEvent;
class QWidget;

namespace platform {

// Dispatches every event that is pending now, then returns.
void processMessages();


// While on, every modal display closes again as soon as it has appeared.
void setModalsCloseAtOnce(bool on);
bool modalsCloseAtOnce();

// Shows w modal to the whole application and returns once it is hidden.
// onShown runs right after w has appeared, before the wait.
void showModal(QWidget* w, const std::function<void()>& onShown = {});

// Takes the visible window w off the screen and shows it again at once,
// for a compositor that places a window only when it appears; a modal
// display of w goes on. mappingAgain(w) tells a Hide event of it apart.
void mapAgain(QWidget* w);
bool mappingAgain(const QWidget* w);

// While it lives, the window thread may wait on a helper and still keep
// its windows alive: dispatch() delivers what is pending (paints, the
// close box, pointer moves, clicks on `through`, and, as long as nothing
// is held, clicks on `steps` and the key presses `isStep` picks), and
// holds back every other input (keys, clicks elsewhere, the wheel) with all
// that follows it, which is delivered in its order once this is gone, as
// if the thread had been busy meanwhile.
class HeldInput {
public:
    explicit HeldInput(QWidget* through, std::vector<QWidget*> steps = {},
                       std::function<bool(const QKeyEvent&)> isStep = {});
    ~HeldInput();
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;
    void dispatch();

private:
    class Filter;
    std::unique_ptr<Filter> filter_;
};

// Full path of the running program file, as bytes.
std::string programFilePath();
// Tests put the program somewhere else; an empty path restores the real one.
void setProgramFilePath(const std::string& path);

}  // namespace platform
