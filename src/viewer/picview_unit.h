#pragma once
// The viewer window: one entry of sd_Dateien at a time, sized to the picture
// and placed at the top centre of the work area.
#include "pictures/lookahead.h"

#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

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
    // Right and PageDown click ">>", Left and PageUp "<<"; whether ev was one.
    bool stepKey(QKeyEvent* ev);

    void setUp();

    // Pictures come from the one just left, from the look-ahead, or are
    // read for the step on the look-ahead's thread; whichever way, before
    // the window changes. Nothing when the program ends meanwhile, or once
    // the read has waited `within` in one file-system call.
    using Bound = std::optional<std::chrono::milliseconds>;
    std::optional<pictures::Picture> obtain(const pictures::Job& job, Bound within);
    std::optional<pictures::Picture> read(const pictures::Job& job, Bound within);
    // What the wait for a picture came to.
    enum class Got { Picture, Ended, Late };
    // Obtains path's picture for fit2image. Late only with a bound: the
    // read waited that long in one file-system call, and goes on.
    Got prepare(const std::string& path, int maxh, int maxw, Bound within = {});
    // Shows the picture had for path: fitted, the window sized, titled and
    // placed, the focus on ">>".
    void present(const std::string& path, QSize area);
    // The viewer without its picture, waiting for it as a step does.
    void showWaiting(int n, const std::string& path, QSize area);
    // Once the picture is on the screen, the look-ahead loads the one ">>"
    // would show.
    void lookAheadWhenShown();
    void pictureShown();

    struct Prepared;
    std::unique_ptr<Prepared> prepared;
    std::unique_ptr<Ui::Tpicview> ui;
    // Client width the buttons were last laid out for, in logical pixels.
    int clientwidth = 0;
};

extern Tpicview* picview;
