#pragma once
// The image control: holds one picture, has its own size and a stretch
// switch. With stretch off the picture is drawn at its own size in device
// pixels, each of its pixels on one pixel of the screen, from the first
// whole device pixel at or after the control's top left (on a desktop scaled
// by a fraction the control may begin inside a device pixel); with stretch
// on it is scaled to the control's size by dropping or repeating whole
// pixels. A picture kept at the control's size in device pixels is thus
// drawn pixel for pixel. Nothing else is drawn: the parent shows through.
//
// A picture may come with the text of an error met while decoding it: that
// is shown once in the general error box at the first paint (queued, so the
// box opens after the paint has finished).
#include <QImage>
#include <QWidget>

#include <string>

namespace pictures {

class ImageControl : public QWidget {
    Q_OBJECT

public:
    explicit ImageControl(QWidget* parent = nullptr);

    // Shares the image's pixels (no copy).
    void setPicture(const QImage& image, const std::string& decodeError = {});
    // Removes the picture; size and stretch stay.
    void clear();
    bool hasPicture() const { return !image_.isNull(); }

    void setStretch(bool on);
    // With stretch on, a picture enlarged by a whole factor: each of its
    // pixels on factor x factor device pixels, from the first whole one, as
    // a picture at its own size is drawn; 0 scales it to the control.
    void setEnlargement(int factor);

    // Each keeps the other dimension.
    void setWidth(int w);
    void setHeight(int h);

    const QImage& image() const { return image_; }

    // The logical length a control needs, placed at logical offset `at` in
    // its window, to show `device` pixels with stretch off on a screen of
    // the given pixel ratio. The spare device pixels show the parent.
    static int coveringLength(int device, int at, double ratio);
    // The first whole device pixel at or after logical offset `at`, where
    // such a control shows its picture from.
    static int deviceStart(int at, double ratio);

signals:
    // The control has been painted for the first time since its picture was
    // set or cleared.
    void painted();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    int enlargement_ = 0;
    std::string decodeError_;
    bool paintedSinceSet_ = false;
    bool stretch_ = false;
};

}  // namespace pictures
