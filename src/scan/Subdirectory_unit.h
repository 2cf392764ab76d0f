#pragma once
// The scan window: shows the progress of the breadth-first walk over the
// folder tree and collects the pictures into sd_Dateien.
#include "lists/dyngrid_unit.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace Ui {
class Tsubdirectory;
}

namespace platform {
class Caller;
class FileSystem;
class Overlap;
class FoldersAhead;
struct DirEntry;
class DirListing;
}

class QLabel;
class QString;

// The directory queue and the picture list; created by init, never freed.
extern TdynGrid* sd_Verzeichnisse;
extern TdynGrid* sd_Dateien;

class Tsubdirectory : public QWidget {
    Q_OBJECT

public:
    explicit Tsubdirectory(QWidget* parent = nullptr);
    ~Tsubdirectory() override;

    void init();
    void Getfilepath(const std::string& dir, const std::string& list, bool recursive);

    // Reads one folder: pictures into sd_Dateien, subfolders (when recursive)
    // onto the end of sd_Verzeichnisse.
    void Leseverzeichnis(std::string dir, std::string list, bool recursive);

    bool canopenfile(const std::string& path);
    // With claimed: a folder found is also claimed for this scan (claimFolder).
    bool isdir(const std::string& path, bool* claimed = nullptr);

    // The file system the scan reads; nullptr restores the real one.
    void setFileSystem(platform::FileSystem* fs);

    // When the walk asks the file system ahead and many questions at once:
    // never, always (the file system must then be safe to call from several
    // threads), or once the system's file system turns out to answer slowly
    // (the default). inPlace: as on a local disk, the calls are made on the
    // walk's own thread, and a helper reads folders ahead of it (the file
    // system must be safe to call from several threads too).
    enum class Overlapping { never, always, automatic, inPlace };
    void setOverlapping(Overlapping mode) { overlapping_ = mode; }

public slots:
    void abbrechenClick();

protected:
    void closeEvent(QCloseEvent* ev) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void setCaption(QLabel* label, const QString& text);
    void fitCaptions();
    // Paints the changed texts if the last paint is at least the refresh period before t (days).
    void paintDue(double t);
    void dispatch();
    void setstatus(const QString& text);
    void addLog(const std::string& line);
    int openListing(const std::string& dir, int mask, platform::DirEntry& entry,
                    std::unique_ptr<platform::DirListing>& listing);
    // The walk over the queue from dir, the start folder found and claimed.
    void walk(const std::string& dir, const std::string& list, bool recursive);
    void startOverlap(const std::string& list, bool recursive);
    void startAhead(const std::string& list, bool recursive);
    // f for each folder queued after row, in the queue's order.
    void queuedAfter(int row, const std::function<void(const std::string&)>& f);
    // Whether Leseverzeichnis opens the file of an entry of folder's file
    // pass (types: the list of picture types, trimmed and in capitals).
    static bool opensFile(const std::string& folder, const std::string& types, const platform::DirEntry& entry);
    // Called while the walk waits for the file system.
    void idle();
    // Whether the walk is to stop: the window was closed.
    bool cancelled() const { return !isVisible(); }
    // Makes a file-system call on the walk's helper thread, counted by the
    // probe; throws platform::Cancelled when the walk gives up on it.
    template <class F>
    auto ask(F f);
    // The same in place, where the file system answers at once.
    template <class F>
    auto inPlace(F&& f);
    // Counts a call of secs seconds while the walk decides.
    void probed(double secs);
    platform::Caller& caller();

    std::unique_ptr<Ui::Tsubdirectory> ui;
    platform::FileSystem* fs_;
    Overlapping overlapping_ = Overlapping::automatic;
    std::unique_ptr<platform::Overlap> overlap_;  // during a walk that asks ahead
    std::unique_ptr<platform::Caller> caller_;    // the walk's own calls
    std::unique_ptr<platform::FoldersAhead> ahead_;  // folders read on the other cores, in place
    int aheadHelpers_ = 0;                           // for ahead_, not started yet
    int testsInFolder_ = 0;                          // in place, in the folder in hand
    double testsPerFolder_ = 0.0;                    // in place, over the last few folders
    bool direct_ = false;  // the start folder is on a local disk: calls made in place
    // The walk's own calls while it decides whether to ask ahead.
    bool probing_ = false;
    int probedCalls_ = 0;
    int slowCalls_ = 0;
    double probedSeconds_ = 0.0;
    bool captionsDirty_ = false;  // labels to fit to their captions
    bool unpainted_ = false;      // captions changed since the last paint
    double lastPaint_ = -1.0;     // days
    double lastDispatch_ = -1.0;  // days
};

namespace scan {

// Appends path to column 0 of list; the first path goes into the empty row 0.
void appendPath(TdynGrid* list, std::string path);

}  // namespace scan

extern Tsubdirectory* subdirectory;
