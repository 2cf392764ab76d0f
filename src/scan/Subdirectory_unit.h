#pragma once
// The scan window: shows the progress of the breadth-first walk over the
// folder tree and collects the pictures into sd_Dateien.
#include "lists/dyngrid_unit.h"
#include "platform/fs/pool.h"

#include <QWidget>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Ui {
class Tsubdirectory;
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

    // The file system the scan reads; nullptr restores the real one.
    void setFileSystem(platform::FileSystem* fs);
    // How many folders are read at once; 0 (the default) decides by how
    // fast the file system answers.
    void setFoldersInFlight(int n) { inFlight_ = n; }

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
    // The walk over the queue from dir; false where dir is no folder.
    bool walk(const std::string& dir, bool recursive);
    // Shows what the read of row (the folder cur) found, as it comes.
    void replayFolder(int row, const std::string& cur);
    void replay(platform::Record& r, const std::string& cur);
    // Hands the folders queued after row to the pool, as far ahead as it reads.
    void queueAhead(int row);
    // Appends to out what the read of row found since; true once it has
    // ended. Waits for news with the window alive; throws
    // platform::Cancelled once the walk gives up on row after a cancel.
    bool news(int row, std::vector<platform::Record>& out);
    // Moves the spinner and paints what is due.
    void tick();
    // Whether the walk is to stop: the window was closed.
    bool cancelled() const { return !isVisible(); }

    std::unique_ptr<Ui::Tsubdirectory> ui;
    platform::FileSystem* fs_;
    int inFlight_ = 0;
    // During a walk:
    std::unique_ptr<platform::FolderPool> pool_;
    std::set<platform::FolderId> visited_;  // each real folder is queued once
    int queued_ = 0;                        // rows handed to the pool
    double cancelledAt_ = -1.0;             // days; the pool was told
    double lastNews_ = 0.0;                 // days
    std::vector<platform::Record> records_; // taken, not yet shown
    int spinner_ = 0;
    double lastTick_ = 0.0;  // days, the spinner's last move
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
