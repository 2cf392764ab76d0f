#pragma once
// The image control: holds one picture, has its own size and a stretch
// switch. With stretch off the picture is drawn at its own size at the top
// left; with stretch on it is scaled to the control's size by dropping or
// repeating whole pixels. Nothing else is drawn: the parent shows through.
//
// A JPEG picture is decoded when the control is first painted. A decoding
// error is shown once in the general error box (queued, so the box opens
// after the paint has finished); the control then draws nothing and does
// not try again.
#include "pictures/bmp.h"
#include "pictures/jpeg.h"

#include <QImage>
#include <QWidget>

namespace pictures {

class ImageControl : public QWidget {
    Q_OBJECT

public:
    explicit ImageControl(QWidget* parent = nullptr);

    // Shares the bitmap's pixels (no copy); the bitmap may be freed after.
    void setBitmap(const Bitmap& bitmap);
    // Takes over the JPEG's undecoded bytes.
    void setJpeg(JpegPicture&& jpeg);
    // Removes the picture; size and stretch stay.
    void clear();
    bool hasPicture() const { return !image_.isNull() || jpeg_.hasData(); }

    void setStretch(bool on);
    bool stretch() const { return stretch_; }

    // Each keeps the other dimension.
    void setWidth(int w);
    void setHeight(int h);

    // The decoded picture (null while a JPEG waits for its first paint).
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void decodePending();

    QImage image_;
    JpegPicture jpeg_;
    bool stretch_ = false;
};

}  // namespace pictures
