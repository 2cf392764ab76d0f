#include "pictures/imagecontrol.h"

#include "platform/ui/messages.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>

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

void ImageControl::setEnlargement(int factor)
{
    if (enlargement_ == factor) return;
    enlargement_ = factor;
    update();
}

namespace {

// A device position computed from logical ones is a whole pixel give or
// take the floating point error.
constexpr double wholeSlack = 1e-9;

// The part of a device pixel from o to the next whole one.
double toWhole(double o) { return std::ceil(o - wholeSlack) - o; }

}  // namespace

int ImageControl::deviceStart(int at, double ratio)
{
    return static_cast<int>(std::ceil(at * ratio - wholeSlack));
}

int ImageControl::coveringLength(int device, int at, double ratio)
{
    const double skip = toWhole(at * ratio);
    return static_cast<int>(std::ceil((device + skip) / ratio - wholeSlack));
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
        const double r = devicePixelRatioF();
        const int k = stretch_ ? enlargement_ : 1;
        if (stretch_ && k == 0) {
            painter.drawImage(rect(), image_);
        } else if (r == 1.0) {
            painter.drawImage(QRect(0, 0, image_.width() * k, image_.height() * k), image_);
        } else {
            // In device pixels, from a whole one: the painter then only
            // moves the picture (or repeats each pixel k times), and the
            // raster engine copies it pixel for pixel.
            const QPointF o = QPointF(mapTo(window(), QPoint(0, 0))) * r;
            painter.setWorldTransform(QTransform::fromScale(1 / r, 1 / r).translate(toWhole(o.x()), toWhole(o.y())));
            painter.drawImage(QRectF(0, 0, image_.width() * k, image_.height() * k), image_);
        }
    }
    if (!paintedSinceSet_) {
        paintedSinceSet_ = true;
        emit painted();
    }
}

}  // namespace pictures
