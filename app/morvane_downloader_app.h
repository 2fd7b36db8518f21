#pragma once
#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace skin {
class CDlgMessageBox;
}

namespace app {

// The installer's application object. InitInstance prepares the process in a fixed order and
// then runs the translucent main window until it is closed.
class MorvaneDownloaderApp : public QApplication {
public:
    MorvaneDownloaderApp(int& argc, char** argv);

    static MorvaneDownloaderApp* Instance();

    // Crash handler, the executable's folder as current directory, the shared pictures, the
    // agreement page in the temporary folder, the toolkit's own boxes routed to DoMessageBox, then
    // the window's modal run. Always false: when the run ends there is nothing left to do.
    bool InitInstance();

    // Every message the application itself shows goes here: the skinned box over the main
    // window, with its one button. `type` and `helpId` are accepted and ignored. IDOK when the
    // button is pressed, IDCANCEL when the box is closed another way. Dismissing a box also
    // closes a box that was already up when it opened.
    int DoMessageBox(const QString& prompt, unsigned type = 0, unsigned helpId = 0);

    QWidget* MainWindow() const { return mainWindow_; }
    void SetMainWindow(QWidget* window) { mainWindow_ = window; }

private:
    QPointer<QWidget> mainWindow_;
    QPointer<skin::CDlgMessageBox> currentBox_;
};

}  // namespace app
