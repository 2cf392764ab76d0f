/*
 * Makes what the tests work on: temporary folders, files written by plain system calls, and known
 * texts and pictures. A TempDir owns its folder until it is destroyed, and failing to make a
 * folder or file throws. The four-cell picture and the table of its upright corners use the same
 * four colours, so one can be checked against the other.
 */
#include "fixtures.h"

#include <QByteArray>
#include <QDir>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir()
{
    std::string templ = QDir::tempPath().toStdString() + "/lumaroll-test-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    // mkdtemp has put the real name into templ in place, so the path is taken only after it.
    path_ = templ + "/";
}

TempDir::~TempDir()
{
    // Restore permissions a test may have taken away, then remove everything.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
        // Nothing sensible to do in a destructor; the folder is in /tmp.
    }
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // A short write counts as a failure too; the result is kept so that the file is closed before
    // anything is thrown.
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) throw std::runtime_error("cannot write " + path);
}

const std::string closingReport =
    "Es konnten nicht alle Dateien/Verzeichnisse eingelesen werden, \n\r"
    "häufigste Ursache hierfür sind ungültige Zeichen im Datei-/Verzeichnisnamen.\n\r"
    "Dies kann zumeist durch ein Einfaches umbenennen behoben werden!";

std::string jpegErrorText(int code) { return "JPEG-Fehlernr. " + std::to_string(code); }


std::vector<unsigned char> hugeRleBmp()
{
    const QByteArray raw = QByteArray::fromBase64(
        "Qk1cAAAAAAAAAEYAAAAoAAAABD8AAAMQAAABAAgAAQAAABYAAAATCwAAEwsAAAQAAAAAAAAAAP////////"
        "///////////yv/A6AAAQ==");
    return {raw.begin(), raw.end()};
}

namespace {

const QRgb TL = qRgb(220, 30, 30), TR = qRgb(30, 200, 30), BL = qRgb(30, 30, 220), BR = qRgb(230, 230, 30);

}  // namespace

QImage cornerCells()
{
    QImage stored(48, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) stored.setPixel(x, y, y < 16 ? (x < 24 ? TL : TR) : (x < 24 ? BL : BR));
    return stored;
}

Upright uprightCells(int orientation)
{
    const QSize wide(48, 32), tall(32, 48);
    // Indexed by the orientation itself, hence the empty entry 0. From 5 on the sides swap: for 6,
    // a quarter turn clockwise, the stored bottom left comes to the top left, giving BL, TL, BR,
    // TR.
    const Upright table[9] = {
        {},
        {wide, {TL, TR, BL, BR}}, {wide, {TR, TL, BR, BL}}, {wide, {BR, BL, TR, TL}}, {wide, {BL, BR, TL, TR}},
        {tall, {TL, BL, TR, BR}}, {tall, {BL, TL, BR, TR}}, {tall, {BR, TR, BL, TL}}, {tall, {TR, BR, TL, BL}},
    };
    // Keeps 0 from returning the empty entry and 9 from reading past the table.
    if (orientation < 1 || orientation > 8) throw std::out_of_range("EXIF orientation");
    return table[orientation];
}

}  // namespace testsupport
