#pragma once
// The viewer window: one entry of sd_Dateien at a time, sized to the picture
// and placed at the top centre of the work area.
#include "pictures/lookahead.h"

#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;

namespace Ui {
class Tpicview;
}
namespace pictures {
class ImageControl;
}

// Index in sd_Dateien of the entry shown last.
extern int aktbild;

class Tpicview : public QWidget {
    Q_OBJECT

public:
    explicit Tpicview(QWidget* parent = nullptr);
    // Tests give the look-ahead a read that never returns.
    explicit Tpicview(pictures::LookAhead::Hooks hooks, QWidget* parent = nullptr);
    ~Tpicview() override;

    // Shows entry n; the first call returns only once the viewer is closed.
    void anzeigen(int n);

    // Loads path into image and gives it its display size within maxw x maxh
    // (device pixels); failures are shown in a warning box.
    void fit2image(const std::string& path, pictures::ImageControl* image, int maxh, int maxw,
                   bool allowdouble);

    void prevClick();
    void nextClick();
    void EndeClick();

protected:
    void keyPressEvent(QKeyEvent* ev) override;
    bool eventFilter(QObject* watched, QEvent* ev) override;
    void hideEvent(QHideEvent* ev) override;

private:
    // The largest display size of a picture, in device pixels.
    QSize fitArea();
    // Client size in logical pixels; moves the buttons with the width change.
    void setClientSize(int width, int height);
    void placeTopCentre();
    // The button a key press clicks: Right and PageDown ">>", Left and
    // PageUp "<<", Enter the focused one; none for another key.
    QAbstractButton* pressedBy(const QKeyEvent& ev) const;

    void setUp();
    // Whether a key press steps: taken at once also while a step waits.
    bool stepsOn(const QKeyEvent& ev) const;

    // The steps, in stepping.cpp. Pictures come from the one just left,
    // from the look-ahead, or are read for the step on the look-ahead's
    // threads; whichever way, before the window changes.
    void setUpSteps();
    using Bound = std::optional<std::chrono::milliseconds>;
    // What the wait for a picture came to.
    enum class Got { Picture, Ended, Late };
    // Has the picture of entry aktbild for fit2image, waiting for it if need
    // be; presses meanwhile move aktbild on, and pictures of the entries
    // they pass that are ready by then are shown on the way. Ended when the
    // program ends meanwhile; Late only with a bound: the read waited that
    // long in one file-system call, and goes on.
    Got arrive(QSize area, Bound within);
    // A kept or looked-ahead picture for job that loaded and whose file has
    // not changed; with ownRead, what the read the step asked for gave.
    std::optional<pictures::Picture> ready(const pictures::Job& job, bool ownRead);
    // The newest picture ready of the entries between the one on display
    // and n, shown unless it failed.
    void showPassed(int n, QSize area);
    // Asks the look-ahead for entry n (unless it is had) and the entries
    // after it in the direction of travel, as many as the pace needs.
    void steer(int n, QSize area, bool forTheStep);
    // got goes on display; the picture there so far becomes the one just left.
    void nowShowing(int n, pictures::Picture got);
    // The picture prepared for path, for fit2image; nothing when the
    // program ends before it is had.
    std::optional<pictures::Picture> pictureFor(const std::string& path, int maxh, int maxw);

    // Shows the picture had for path: fitted, the window sized, titled and
    // placed, the focus on ">>".
    void present(const std::string& path, QSize area);
    // The viewer without its picture, waiting for it as a step does.
    void showWaiting(QSize area);
    // Once the picture is on the screen, the look-ahead loads the ones the
    // next steps would show.
    void lookAheadWhenShown();
    void pictureShown();

    struct Prepared;
    std::unique_ptr<Prepared> prepared;
    std::unique_ptr<Ui::Tpicview> ui;
    // Client width the buttons were last laid out for, in logical pixels.
    int clientwidth = 0;
};

extern Tpicview* picview;
