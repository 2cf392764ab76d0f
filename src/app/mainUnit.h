#pragma once
// The start window and the start sequence: scan the program's own folder,
// show the pictures, end the program.
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

namespace Ui {
class Tmainform;
}

extern const std::string version;
extern std::string startverzeichnis;

// The folder of a program file: everything up to and including its last "/",
// always ending in exactly one "/".
std::string startfolderOf(const std::string& programPath);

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
    void showEvent(QShowEvent* ev) override;

private:
    void FormCreate();

    std::unique_ptr<Ui::Tmainform> ui;
    QTimer starttimer_;
    bool started_ = false;
    bool finished_ = false;
    bool placed_ = false;
};

extern Tmainform* mainform;

// Creates the three windows in their order and shows the start window.
void createWindows();
