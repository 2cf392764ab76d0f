#pragma once
// The scan window: shows the progress of the breadth-first walk over the
// folder tree and collects the pictures into sd_Dateien.
#include "lists/dyngrid_unit.h"
#include "platform/fs/dirlist.h"
#include "scan/walk.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <string>

namespace Ui {
class Tsubdirectory;
}

class QLabel;

// The directory queue and the picture list; created by init, never freed.
extern TdynGrid* sd_Verzeichnisse;
extern TdynGrid* sd_Dateien;

class Tsubdirectory : public QWidget, private scan::WalkWindow {
    Q_OBJECT

public:
    explicit Tsubdirectory(QWidget* parent = nullptr);
    ~Tsubdirectory() override;

    void init();
    void Getfilepath(const std::string& dir, const std::string& list, bool recursive);

    // The file system the scan reads; nullptr restores the real one.
    void setFileSystem(platform::FileSystem* fs);
    // How many open tests are asked at once; 0 (the default) decides by how
    // fast the file system answers.
    void setTestsInFlight(int n) { inFlight_ = n; }

public slots:
    void abbrechenClick();

protected:
    void closeEvent(QCloseEvent* ev) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void setCaption(QLabel* label, const QString& text);
    // "--" in the folder's and the status line's labels, at once.
    void restCaptions();
    // Puts the walk's captions on their labels and fits the labels to them.
    void fitCaptions();
    // Paints the changed texts if the last paint is at least the refresh period before t (days).
    void paintDue(double t);
    void dispatch();
    void setstatus(const QString& text);

    // What the walk shows (scan::WalkWindow).
    void showFolder(const std::string& cur) override;
    void readBegins() override;
    void readEnds() override;
    void showPass(int state) override;
    void log(const std::string& line) override;
    bool closed() const override { return !isVisible(); }
    double tick() override;
    void between() override;

    std::unique_ptr<Ui::Tsubdirectory> ui;
    platform::FileSystem* fs_;
    int inFlight_ = 0;
    int spinner_ = 0;
    double lastTick_ = 0.0;  // days, the spinner's last move
    // The folder in hand and the status line as the walk set them last, put
    // on their labels only before a paint: thousands of small folders a
    // second are painted 25 times a second.
    std::string folder_;
    QString status_;
    bool folderDirty_ = false, statusDirty_ = false;
    bool captionsDirty_ = false;  // labels to fit to their captions
    bool unpainted_ = false;      // captions changed since the last paint
    double lastPaint_ = -1.0;     // days
    double lastDispatch_ = -1.0;  // days
};

extern Tsubdirectory* subdirectory;
