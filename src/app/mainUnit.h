#pragma once
// The start window and the start sequence: scan the program's own folder,
// show the pictures, end the program.
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace Ui {
class Tmainform;
}

extern const std::string version;
extern std::string startverzeichnis;

namespace app {

// The folder of a program file: everything up to and including its last "/",
// always ending in exactly one "/".
std::string startfolderOf(const std::string& programPath);

// The user asked the program to end while the start sequence runs: the
// sequence runs on with every message box closing as soon as it has
// appeared, and the program ends when the sequence returns.
void requestQuit();
bool quitRequested();
void clearQuitRequest();

// Runs once as the start sequence begins, before the first folder is read:
// the program is up by then, its start window shown.
void setBeforeScan(std::function<void()> step);

}  // namespace app

class Tmainform : public QWidget {
    Q_OBJECT

public:
    explicit Tmainform(QWidget* parent = nullptr);
    ~Tmainform() override;

    QTimer* starttimer() { return &starttimer_; }

public slots:
    void starttimerTimer();

protected:
    void closeEvent(QCloseEvent* ev) override;

private:
    void FormCreate();

    std::unique_ptr<Ui::Tmainform> ui;
    QTimer starttimer_;
    bool started_ = false;
    bool finished_ = false;
};

extern Tmainform* mainform;

namespace app {

// Creates the three windows in their order and shows the start window.
void createWindows();

}  // namespace app
