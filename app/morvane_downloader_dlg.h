#pragma once
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "skin/bmp_prog_ctrl.h"
#include "skin/check_button.h"
#include "skin/dlg_agree_info.h"
#include "skin/standard_dialog.h"
#include "skin/t_button.h"
#include "skin/x_static.h"
#include "workflow/hosts.h"
#include "workflow/installer.h"
#include "workflow/view.h"

class QSystemTrayIcon;

namespace app {

// Ids of the window's own controls that the workflow does not touch.
enum DialogControl : int {
    kMinimiseButton = 1006,
    kPanelCloseButton = 1009,
    kAgreeLabel = 1034,
    kMoreOptionsLabel = 1035,
    kPanelOpenButton = 1041,
    kSaveToLabel = 1044,
    kInstallToLabel = 1045,
    kMaxRateLine = 1053,
};

// The installer's main window: the companion of the translucent window that carries every control,
// owns the install workflow and carries out the workflow's requests on its own thread.
class MorvaneDownloaderDlg : public skin::CStandardDialog, public workflow::View {
public:
    using Asker = std::function<workflow::MessageAnswer(const QString& text, const QString& caption,
                                                        workflow::MessageButtons buttons)>;
    using FolderChooser = std::function<QString(const QString& title, const QString& start)>;
    using ProcessEnd = std::function<void(int code)>;

    explicit MorvaneDownloaderDlg(QWidget* parent, workflow::HostUrls hosts = workflow::MakeHostUrls());
    ~MorvaneDownloaderDlg() override;

    workflow::Installer& installer() { return *installer_; }
    // The control with `id` (workflow or dialog ids), or null.
    QWidget* Control(int id) const;

    // Replace the system message box, the folder chooser and the process end (tests).
    void SetAsker(Asker asker) { asker_ = std::move(asker); }
    void SetFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }
    void SetProcessEnd(ProcessEnd end) { end_ = std::move(end); }

    // Commands.
    void ToggleAgree();
    void OpenPanel();
    void ClosePanel();
    void BrowseInstallFolder();
    void BrowseSaveFolder();
    void ShowAgreement();
    void CloseToTray();
    void MinimiseWindow();
    void RestoreWindow();
    void ConfirmQuit();
    // The tray icon's clicks: left restores, right asks to quit.
    void OnTrayClick(bool leftButton);
    bool TrayShown() const;
    bool TrayTimerRunning() const { return trayTimer_.isActive(); }

    // workflow::View
    void ShowControl(int id, bool show) override;
    void EnableControl(int id, bool enable) override;
    void SetBarPos(int id, int pos) override;
    int GetBarPos(int id) override;
    void SetBarKind(int id, int kind) override;
    std::string GetInstallToText() override;
    void SetInstallToText(const std::string& text) override;
    void SetLabelText(int id, const std::string& text) override;
    workflow::MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                                        workflow::MessageButtons buttons) override;
    void HideWindows() override;
    void EndProcess(int code) override;
    platform::WindowHandle ProgressWindow() override { return Handle(); }

protected:
    bool OnInitDialog() override;
    std::intptr_t OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void LayoutControls();
    void Connect();
    void TrayTick();
    void UpdateDiskSpaceLine();
    // Runs `work` on the window's thread and waits for it.
    void OnWindowThread(const std::function<void()>& work);

    std::unique_ptr<workflow::Installer> installer_;
    skin::CTButton close_, minimise_;
    skin::CTButton install_, pause_, continue_, play_;
    skin::CCheckButton agree_;
    skin::CXStatic agreeLabel_, moreOptions_;
    skin::CTButton agreement_, panelOpen_, panelClose_;
    skin::CXStatic saveToLabel_, installToLabel_, diskSpace_, maxRate_;
    QLineEdit saveTo_, installTo_;
    skin::CTButton saveToBrowse_, installToBrowse_;
    skin::CBmpProgCtrl downloadBar_, extractBar_;
    skin::CXStatic status_, amount_, speed_, remaining_;
    skin::DlgAgreeInfo agreementDialog_;
    QTimer trayTimer_;
    QPointer<QSystemTrayIcon> tray_;
    Asker asker_;
    FolderChooser chooser_;
    ProcessEnd end_;
};

}  // namespace app
