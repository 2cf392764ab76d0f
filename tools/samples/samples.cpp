// lumaroll_samples FOLDER              writes the demo tree into FOLDER
// lumaroll_samples --picture FILE W H  writes one W x H picture (.bmp or .jpg)
//
// BMP files come from the tests' BMP writer, JPEG files from libjpeg's
// compressor, so the demo needs nothing from outside the project.
#include "bmpwriter.h"
#include "fixtures.h"
#include "jpegwriter.h"
#include "platform/base/errors.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <vector>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A landscape in the colours of hue, with its name and size written on it.
QImage drawPicture(int w, int h, const QString& title, int hue)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor::fromHsv(hue, 160, 230));
    sky.setColorAt(0.65, QColor::fromHsv((hue + 30) % 360, 60, 255));
    p.fillRect(image.rect(), sky);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 225, 90));
    const double r = std::min(w, h) * 0.09;
    p.drawEllipse(QPointF(w * 0.78, h * 0.25), r, r);

    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hills;
        const double base = h * (0.55 + 0.12 * layer);
        hills.moveTo(0, h);
        hills.lineTo(0, base);
        for (int i = 0; i <= 8; ++i) {
            const double x = w * i / 8.0;
            const double y = base - h * 0.08 * ((i + layer) % 3) - h * 0.05 * (i % 2);
            hills.lineTo(x, y);
        }
        hills.lineTo(w, h);
        hills.closeSubpath();
        p.setBrush(QColor::fromHsv((hue + 100 + 15 * layer) % 360, 150, 150 - 35 * layer));
        p.drawPath(hills);
    }

    const QString text = QStringLiteral("%1\n%2 × %3").arg(title).arg(w).arg(h);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(std::max(9, std::min(w / 14, h / 6)));
    font.setBold(true);
    p.setFont(font);
    const QRect box =
        QFontMetrics(font).boundingRect(image.rect(), Qt::AlignCenter, text).adjusted(-8, -4, 8, 4);
    p.setBrush(QColor(255, 255, 255, 190));
    p.drawRoundedRect(box, 6, 6);
    p.setPen(QColor(30, 30, 30));
    p.drawText(image.rect(), Qt::AlignCenter, text);
    p.end();
    return image;
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    try {
        testsupport::writeFile(path, bytes);
    } catch (const std::runtime_error&) {
        throw platform::Error("Datei " + path + " kann nicht geschrieben werden");
    }
}

// How a JPEG is written: as RGB, or as CMYK the way print workflows save it
// (with Adobe's marker, so the values are inverted); orientation other than
// 1 adds an EXIF block saying how the camera was held.
struct JpegKind {
    bool cmyk = false;
    int orientation = 1;
};

// Ink from RGB with all the grey in black; stored inverted, as Adobe's
// programs do.
void toInvertedCmyk(const uchar* rgb, int width, unsigned char* out)
{
    for (int x = 0; x < width; ++x, rgb += 3, out += 4) {
        const int top = std::max({rgb[0], rgb[1], rgb[2]});
        for (int c = 0; c < 3; ++c) {
            const int ink = top == 0 ? 0 : (top - rgb[c]) * 255 / top;
            out[c] = static_cast<unsigned char>(255 - ink);
        }
        out[3] = static_cast<unsigned char>(top);  // 255 minus black ink
    }
}

void writeJpeg(const std::string& path, const QImage& source, int quality, JpegKind kind = {})
{
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    testsupport::JpegOptions options;
    options.quality = quality;
    if (kind.orientation != 1) options.app1 = testsupport::exifBlock(kind.orientation, false, false);
    std::vector<unsigned char> bytes;
    try {
        bytes = testsupport::compressJpeg(
            image.width(), image.height(), kind.cmyk ? 4 : 3, kind.cmyk ? JCS_CMYK : JCS_RGB, options,
            [&](int y, unsigned char* row) {
                const uchar* rgb = image.constScanLine(y);
                if (kind.cmyk)
                    toInvertedCmyk(rgb, image.width(), row);
                else
                    std::memcpy(row, rgb, static_cast<std::size_t>(image.width()) * 3);
            });
    } catch (const std::runtime_error& e) {
        throw platform::Error(path + ": " + e.what());
    }
    writeBytes(path, bytes);
}

std::string lowerExtension(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// The extension chooses the writer; an 8-bit palette BMP when asked for one.
void writePicture(const std::string& path, int w, int h, int hue, bool palette = false)
{
    const QImage image = drawPicture(w, h, QString::fromStdString(fs::path(path).filename().string()), hue);
    const std::string ext = lowerExtension(path);
    if (ext == ".bmp")
        testsupport::writeBmp(path, palette ? image.convertToFormat(QImage::Format_Indexed8) : image);
    else if (ext == ".jpg" || ext == ".jpeg")
        writeJpeg(path, image, 88);
    else
        throw platform::Error("unbekannte Endung: " + path);
}

// A portrait photo from a phone: the sensor stores it lying on its side and
// the EXIF orientation 6 says to turn it a quarter clockwise.
void writePhonePhoto(const std::string& path, int w, int h, int hue)
{
    const QImage upright = drawPicture(w, h, QString::fromStdString(fs::path(path).filename().string()), hue);
    writeJpeg(path, upright.transformed(QTransform().rotate(270)), 88, {.orientation = 6});
}

void writeText(const fs::path& path, const std::string& text)
{
    writeBytes(path.string(), std::vector<unsigned char>(text.begin(), text.end()));
}

void writeDemoTree(const fs::path& root)
{
    fs::create_directories(root / "Reise" / "Tag 2");
    fs::create_directories(root / "Sammlung");
    fs::create_directories(root / ".versteckt");

    // Walk order: the files of the top folder, sorted, then each folder level.
    writePicture((root / "01-Alpensee.jpg").string(), 1600, 1200, 200);   // larger than the screen
    writePicture((root / "02-Leuchtturm.bmp").string(), 300, 200, 20);    // small: shown doubled
    writePicture((root / "04-Wald.jpg").string(), 800, 600, 100);
    writePicture((root / "Reise" / "Strand.BMP").string(), 640, 480, 45, true);
    writePicture((root / "Sammlung" / "Kreise.bmp").string(), 160, 160, 300);
    writePhonePhoto((root / "Reise" / "Telefon.jpg").string(), 600, 800, 130);
    // A print shop's CMYK file.
    const fs::path print = root / "Sammlung" / "Druckvorlage.jpg";
    writeJpeg(print.string(), drawPicture(700, 500, "Druckvorlage.jpg\nCMYK", 30), 90, {.cmyk = true});
    writePicture((root / "Reise" / "Tag 2" / "Abendrot.jpg").string(), 1024, 500, 350);
    writePicture((root / "Reise" / "Tag 2" / "Panorama.jpg").string(), 3000, 700, 170);
    writePicture((root / ".versteckt" / "Geheim.jpg").string(), 400, 300, 0);  // never shown

    // A damaged picture: a JPEG whose first bytes were lost.
    const fs::path damaged = root / "03-beschaedigt.jpg";
    writePicture(damaged.string(), 400, 300, 250);
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        const char zeros[4] = {};
        if (!f.write(zeros, sizeof zeros))
            throw platform::Error("Datei " + damaged.string() + " kann nicht geschrieben werden");
    }

    // A listed name that cannot be opened: the scan reports it.
    const fs::path missing = root / "fehlt.jpg";
    std::error_code ec;
    fs::remove(missing, ec);
    fs::create_symlink("gibt-es-nicht.jpg", missing);

    writeText(root / "liesmich.txt",
              "Beispielbilder für Lumaroll, erzeugt von lumaroll_samples.\n"
              "Kein Bild: diese Datei wird bei der Suche übergangen.\n");
}

int usage()
{
    std::cerr << "usage: lumaroll_samples FOLDER\n"
                 "       lumaroll_samples --picture FILE WIDTH HEIGHT\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Drawing text needs a GUI application, but never a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
        if (argc == 5 && std::strcmp(argv[1], "--picture") == 0) {
            const int w = std::stoi(argv[3]);
            const int h = std::stoi(argv[4]);
            if (w <= 0 || h <= 0) return usage();
            writePicture(argv[2], w, h, (w * 7 + h * 13) % 360);
            return 0;
        }
        if (argc == 2 && argv[1][0] != '-') {
            writeDemoTree(argv[1]);
            return 0;
        }
        return usage();
    } catch (const std::exception& e) {
        std::cerr << "lumaroll_samples: " << e.what() << '\n';
        return 1;
    }
}
