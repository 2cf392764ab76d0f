#include "pictures/imagecontrol.h"

#include "platform/messages.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace pictures {

ImageControl::ImageControl(QWidget* parent) : QWidget(parent) {}

void ImageControl::setPicture(const QImage& image, const std::string& decodeError)
{
    image_ = image;
    decodeError_ = decodeError;
    paintedSinceSet_ = false;
    update();
}

void ImageControl::clear() { setPicture(QImage()); }

void ImageControl::setStretch(bool on)
{
    if (stretch_ == on) return;
    stretch_ = on;
    update();
}

void ImageControl::setWidth(int w) { resize(w, height()); }
void ImageControl::setHeight(int h) { resize(width(), h); }

void ImageControl::paintEvent(QPaintEvent* event)
{
    if (!decodeError_.empty()) {
        // Not from inside the paint handler: a modal box there would run a
        // nested event loop while the painter is active.
        QTimer::singleShot(0, this, [text = std::move(decodeError_)] { platform::errorBox(text); });
        decodeError_.clear();
    }
    if (!image_.isNull()) {
        QPainter painter(this);
        painter.setClipRegion(event->region());
        // No SmoothPixmapTransform: whole pixels are dropped or repeated, and
        // the raster engine only samples the exposed part of the target.
        if (stretch_)
            painter.drawImage(rect(), image_);
        else
            painter.drawImage(0, 0, image_);
    }
    if (!paintedSinceSet_) {
        paintedSinceSet_ = true;
        emit painted();
    }
}

}  // namespace pictures
