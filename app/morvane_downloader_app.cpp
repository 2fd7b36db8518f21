/*
 * Runs the installer as a Qt application: InitInstance prepares the process and runs the
 * translucent window modally, and DoMessageBox shows messages in the skinned box over that window.
 * mainWindow_ and currentBox_ are guarded pointers, so each reads null once its widget is
 * destroyed.
 */
#include "app/morvane_downloader_app.h"

#include "app/agreement_files.h"
#include "app/crash_handler.h"
#include "app/executable_folder.h"
#include "app/framework_box_route.h"
#include "app/translucent_dlg.h"
#include "skin/agreement_folder.h"
#include "skin/dlg_message_box.h"
#include "skin/shared_images.h"

namespace app {

MorvaneDownloaderApp::MorvaneDownloaderApp(int& argc, char** argv) : QApplication(argc, argv) {}

MorvaneDownloaderApp* MorvaneDownloaderApp::Instance() {
    // Null when no application object exists or it is of another type.
    return dynamic_cast<MorvaneDownloaderApp*>(QCoreApplication::instance());
}

bool MorvaneDownloaderApp::InitInstance() {
    // First, and given the executable folder before that folder becomes current.
    InstallCrashHandler(ExecutableFolder());
    MakeExecutableFolderCurrent();
    skin::LoadSharedImages();
    setApplicationName(QStringLiteral("MorvaneDownloader"));
    WriteAgreementFiles(skin::MakeAgreementFolder());
    // The route lives only for this scope, so toolkit boxes reach DoMessageBox only while the
    // window runs.
    FrameworkBoxRoute boxes(this, [this](const QString& prompt) { return DoMessageBox(prompt); });
    {
        CTranslucentDlg window;
        mainWindow_ = &window;
        window.DoModal();
    }
    return false;
}

int MorvaneDownloaderApp::DoMessageBox(const QString& prompt, unsigned, unsigned) {
    skin::CDlgMessageBox box;
    // With nested boxes only the outer one is recorded.
    if (!currentBox_) currentBox_ = &box;
    box.SetPrompt(prompt);
    if (mainWindow_) box.SetOwnerRect(mainWindow_->frameGeometry());
    const int result = box.DoModal();
    // A queued close: it is dropped if that box is gone by then (as this one will be).
    if (currentBox_) QMetaObject::invokeMethod(currentBox_.data(), &QWidget::close, Qt::QueuedConnection);
    currentBox_ = nullptr;
    return result;
}

}  // namespace app
