#pragma once
#include "viewer/picview_unit.h"

#include "pictures/imagecontrol.h"
#include "scan/Subdirectory_unit.h"
#include "testsupport.h"

#include <QEvent>
#include <QImage>

#include <functional>
#include <string>
#include <vector>

namespace viewertest {

// A fresh picture list of these paths.
inline void list(const std::vector<std::string>& paths)
{
    delete sd_Dateien;
    sd_Dateien = new TdynGrid("sd_Dateien");
    sd_Dateien->setcolcount(1);
    sd_Dateien->setrowcount(static_cast<int>(paths.size()));
    for (int i = 0; i < static_cast<int>(paths.size()); ++i) sd_Dateien->setcell(0, i, paths[i]);
}

// Calls anzeigen(n) and, once the viewer is on screen, runs `settle` and
// then `inside`; the viewer is closed afterwards whatever `inside` did.
// Whether it was shown.
inline bool whileShown(Tpicview& view, int n, const std::function<void()>& settle,
                       const std::function<void()>& inside)
{
    bool ran = false;
    testsupport::WhenModal once(&view, [&] {
        ran = true;
        settle();
        inside();
        if (view.isVisible()) view.close();
    });
    view.anzeigen(n);
    return ran;
}

// Records, whenever the window's size or title changes or the picture is
// painted, what the control holds at that moment.
class Watcher : public QObject {
public:
    struct Moment {
        const char* what;
        std::string title;
        QSize windowSize;
        QSize pictureSize;
        QRgb centre;
    };

    explicit Watcher(Tpicview* v, pictures::ImageControl* p) : view(v), pic(p)
    {
        view->installEventFilter(this);
        pic->installEventFilter(this);
        connect(view, &QWidget::windowTitleChanged, this, [this] { note("title"); });
    }
    std::vector<Moment> moments;

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (obj == view && ev->type() == QEvent::Resize) note("size");
        if (obj == pic && ev->type() == QEvent::Paint) note("paint");
        return false;
    }

private:
    void note(const char* what)
    {
        const QImage& img = pic->image();
        moments.push_back({what, view->windowTitle().toStdString(), view->size(), img.size(),
                           img.isNull() ? 0u : img.pixel(img.width() / 2, img.height() / 2)});
    }
    Tpicview* view;
    pictures::ImageControl* pic;
};


}  // namespace viewertest
