#pragma once
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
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

// Ids of the window's controls, for its tests and its accessibility.
enum DialogControl : int {
    kCloseButton = 1007,
    kAgreementButton = 1008,
    kStatusLine = 1038,
    kAmountLine = 1039,
    kSpeedLine = 1050,
    kRemainingLine = 1051,
    kInstallButton = 1025,
    kPauseButton = 1027,
    kContinueButton = 1028,
    kPlayButton = 1029,
    kAgreeCheck = 1040,
    kDiskSpaceLine = 1046,
    kSaveToBox = 1047,
    kInstallToBox = 1048,
    kDownloadBar = 1049,
    kExtractBar = 1052,
    kSaveToBrowse = 1042,
    kInstallToBrowse = 1043,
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
// owns the install workflow (whose owner thread is the window's) and draws its screen.
class MorvaneDownloaderDlg : public skin::CStandardDialog, public workflow::View {
public:
    // Stands in for the player at a box (tests): called when the box would open, its answer
    // delivered later on the window's loop as a click on the box would be.
    using Asker = std::function<workflow::MessageAnswer(const QString& text, const QString& caption,
                                                        workflow::MessageButtons buttons)>;
    using FolderChooser = std::function<QString(const QString& title, const QString& start)>;
    using ProcessEnd = std::function<void(int code)>;

    explicit MorvaneDownloaderDlg(QWidget* parent, const workflow::HostUrls& hosts = workflow::MakeHostUrls());
    ~MorvaneDownloaderDlg() override;

    workflow::Installer& installer() { return *installer_; }
    // The control with `id` (workflow or dialog ids), or null.
    QWidget* Control(int id) const;

    // Replace the player at the message boxes, the folder chooser and the process end (tests).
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

    std::string InstallToText() const { return installTo_.text().toStdString(); }
    void SetInstallToText(const std::string& text) { installTo_.setText(QString::fromStdString(text)); }
    // The message box open now, or null.
    QMessageBox* OpenMessageBox() const { return openBox_.data(); }

    // workflow::View
    void Draw(const workflow::machine::Screen& screen) override;
    void OpenBox(const workflow::BoxRequest& box, BoxAnswered answered) override;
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
    struct PendingBox {
        workflow::BoxRequest request;
        BoxAnswered answered;
    };
    void OpenNextBox();
    // The open box's answer: the next box opens once the workflow has taken it.
    void AnswerOpenBox(workflow::MessageAnswer answer);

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
    int downloadBarSets_ = 0;       // the screen's count of times the download bar was set to 100 again
    std::deque<PendingBox> boxes_;  // waiting their turn; the front one is open
    QPointer<QMessageBox> openBox_;
    bool boxOpen_ = false;
    FolderChooser chooser_;
    ProcessEnd end_;
};

}  // namespace app
