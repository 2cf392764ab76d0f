#include "pictures/imagecontrol.h"

#include "platform/application.h"
#include "platform/errors.h"
#include "platform/messages.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace pictures {

using platform::Error;

ImageControl::ImageControl(QWidget* parent) : QWidget(parent) {}

void ImageControl::setBitmap(const Bitmap& bitmap)
{
    jpeg_ = JpegPicture();
    image_ = bitmap.image();
    update();
}

void ImageControl::setJpeg(JpegPicture&& jpeg)
{
    image_ = QImage();
    jpeg_ = std::move(jpeg);
    update();
}

void ImageControl::clear()
{
    image_ = QImage();
    jpeg_ = JpegPicture();
    update();
}

void ImageControl::setStretch(bool on)
{
    if (stretch_ == on) return;
    stretch_ = on;
    update();
}

void ImageControl::setWidth(int w) { resize(w, height()); }
void ImageControl::setHeight(int h) { resize(width(), h); }

void ImageControl::decodePending()
{
    if (!jpeg_.hasData()) return;
    try {
        image_ = jpeg_.decode(platform::screenDepth() <= 8);
    } catch (const Error& e) {
        // Not from inside the paint handler: a modal box there would run a
        // nested event loop while the painter is active.
        const std::string text = e.what();
        QTimer::singleShot(0, this, [text] { platform::errorBox(text); });
    }
}

void ImageControl::paintEvent(QPaintEvent* event)
{
    decodePending();
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setClipRegion(event->region());
    // No SmoothPixmapTransform: whole pixels are dropped or repeated, and the
    // raster engine only samples the exposed part of the target.
    if (stretch_)
        painter.drawImage(rect(), image_);
    else
        painter.drawImage(0, 0, image_);
}

}  // namespace pictures
