/*
 * Builds the installer's main window over the translucent skin and acts as the install workflow's
 * view. Controls are members placed at fixed pixels, and clicks reach commands through queued
 * connections. The owned Installer drives the screen through Draw, opens message boxes through
 * OpenBox and ends the process through EndProcess. Boxes wait in a queue: OpenBox appends,
 * OpenNextBox shows the front one or hands it to the asker, and AnswerOpenBox removes it, calls
 * its callback and opens the next. Close hides the window to the tray, with a one-second timer
 * that keeps the icon shown or brings the window back. OnInitDialog must run once after
 * construction.
 */
#include "app/morvane_downloader_dlg.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSystemTrayIcon>

#include "app/application_icon.h"
#include "app/chooser_start_folder.h"
#include "app/framework_box_route.h"
#include "app/max_rate_line.h"
#include "down/nn_down.h"
#include "report/identity.h"
#include "skin/layer_messages.h"
#include "skin/shared_place.h"
#include "skin/shared_images.h"
#include "skin/translucent_dialog.h"
#include "workflow/install_folder.h"

namespace app {
namespace {

// Text colour shared by every label that Style sets up; only the fill differs per label.
const QColor kLabelText(0xFF, 0xB5, 0x51);
const QString kFace = QStringLiteral("微软雅黑");
constexpr int kDragBand = 70;  // presses in the top band move the window
// Period of TrayTick while the window is away in the tray.
constexpr int kTrayPeriodMs = 1000;

// Places a skinned button and gives it three pictures from the shared background sheet, by id, for
// its normal, hover and pressed looks; the other SetImages arguments are the same for every button
// here.
void Skin(skin::CTButton& button, const QRect& place, int normal, int hover, int pressed) {
    button.setGeometry(place);
    button.SetImages(normal, hover, pressed, skin::kBackgroundSheetId, true, 0, 0, true);
}

// Places a label, sets the shared colour, face and size 19 over `fill`, then its text.
void Style(skin::CXStatic& label, const QRect& place, const QColor& fill, const QString& text) {
    label.setGeometry(place);
    label.SetTextStyle(kLabelText, fill, kFace, 19, true);
    label.SetText(text);
}

// kNone maps to kNone, which DrawBar reads as leaving the bar's picture unchanged.
skin::BarKind PictureOf(workflow::machine::BarLook look) {
    switch (look) {
        case workflow::machine::BarLook::kDownload: return skin::BarKind::kDownload;
        case workflow::machine::BarLook::kExtract: return skin::BarKind::kExtract;
        case workflow::machine::BarLook::kNone: break;
    }
    return skin::BarKind::kNone;
}

// Every control as the screen has it, whatever it was before: nothing is assumed of a widget.
void DrawControl(QWidget& control, const workflow::machine::ControlState& now) {
    control.setVisible(now.visible);
    control.setEnabled(now.enabled);
}

// Sets the text only when it differs, so an unchanged screen leaves the label alone.
void DrawLabel(skin::CXStatic& label, const std::string& now) {
    const QString text = QString::fromStdString(now);
    if (label.Text() != text) label.SetText(text);
}

// The picture changes only when the screen names one that differs. The position is set when it
// differs or when setAgain forces it, so a repeated value still reaches SetPos.
void DrawBar(skin::CBmpProgCtrl& bar, workflow::machine::BarLook look, int pos, bool setAgain) {
    const skin::BarKind kind = PictureOf(look);
    if (kind != skin::BarKind::kNone && bar.GetBarKind() != kind) bar.SetBarKind(kind);
    if (setAgain || bar.GetPos() != pos) bar.SetPos(pos);
}

// Qt 6.4 has no list form of setTabOrder.
void ChainTabOrder(std::initializer_list<QWidget*> order) {
    // Links each widget to the next: for {a, b, c} this calls setTabOrder(a, b), then
    // setTabOrder(b, c).
    QWidget* previous = nullptr;
    for (QWidget* w : order) {
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// The group is parented to `owner`, which deletes it; no pointer is kept here.
void SharePlace(QObject* owner, std::initializer_list<QWidget*> buttons) {
    auto* place = new skin::CSharedPlace(owner);
    for (QWidget* w : buttons) place->Add(w);
}

// Appends a slash only when missing: "/games" becomes "/games/", and "/games/" stays as it is.
QString WithSeparator(QString folder) {
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

}  // namespace

// Members are built in declaration order, so installer_ exists, with this window as its view,
// before any control. The folder chooser defaults to the system directory dialog and the process
// end to workflow::ExitAfterReports; tests may replace both. The tray timer is only configured
// here; CloseToTray starts it.
MorvaneDownloaderDlg::MorvaneDownloaderDlg(QWidget* parent, const workflow::HostUrls& hosts)
    : skin::CStandardDialog(102, Qt::black, parent),
      installer_(std::make_unique<workflow::Installer>(*this, hosts)),
      close_(this),
      minimise_(this),
      install_(this),
      pause_(this),
      continue_(this),
      play_(this),
      agree_(this),
      agreeLabel_(this),
      moreOptions_(this),
      agreement_(this),
      panelOpen_(this),
      panelClose_(this),
      saveToLabel_(this),
      installToLabel_(this),
      diskSpace_(this),
      maxRate_(this),
      saveTo_(this),
      installTo_(this),
      saveToBrowse_(this),
      installToBrowse_(this),
      downloadBar_(this),
      extractBar_(this),
      status_(this),
      amount_(this),
      speed_(this),
      remaining_(this) {
    chooser_ = [this](const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(this, title, start);
    };
    end_ = workflow::ExitAfterReports;
    trayTimer_.setInterval(kTrayPeriodMs);
    connect(&trayTimer_, &QTimer::timeout, this, [this] { TrayTick(); });
}

MorvaneDownloaderDlg::~MorvaneDownloaderDlg() {
    installer_.reset();  // joins the workers while the controls they touch still exist
    // The icon is a child of this dialog and is deleted here explicitly; if it was never made, the
    // pointer is null and the delete does nothing.
    delete tray_.data();
}

// StartUp gets a callback for the native window id and returns the start folder. After the layout,
// that folder fills the install box. The disk-space line is computed for the folder but kept
// hidden until the panel opens. Clicks are wired only after the controls are placed, and the init
// report goes last.
bool MorvaneDownloaderDlg::OnInitDialog() {
    const QIcon icon = ApplicationIcon();
    setWindowIcon(icon);
    window()->setWindowIcon(icon);
    setWindowTitle(QStringLiteral("morvane"));
    const std::string folder = installer_->StartUp([this] { return static_cast<std::uint32_t>(window()->winId()); });
    agreementDialog_.Create(this);
    // Hidden until ShowAgreement; it opens at this fixed place.
    agreementDialog_.setGeometry(730, 300, 704, 413);
    agreementDialog_.hide();
    installer_->reportState().osName = report::GetOsName();
    LayoutControls();
    installTo_.setText(QString::fromStdString(folder));
    UpdateDiskSpaceLine();
    diskSpace_.hide();
    Connect();
    installer_->SendInitReport();
    return true;
}

// Install, Continue, Play and Pause share one rectangle, as do the panel's open and close buttons,
// and only one of each group is meant to show at a time: Install and panel-open at the start.
void MorvaneDownloaderDlg::LayoutControls() {
    Skin(close_, {1316, 14, 30, 24}, 6042, 6081, 6080);
    Skin(minimise_, {1290, 14, 16, 24}, 6067, 6082, 6083);
    Skin(install_, {655, 402, 253, 80}, 6051, 6054, 6052);
    Skin(continue_, {655, 402, 253, 80}, 6043, 6046, 6044);
    Skin(play_, {655, 402, 253, 80}, 6063, 6066, 6064);
    Skin(pause_, {655, 402, 253, 80}, 6059, 6062, 6060);
    agree_.setGeometry(576, 482, 39, 31);
    // The agreement starts ticked, so Install starts clickable; Draw combines Install's enabled
    // state with this tick.
    agree_.SetChecked(1);
    Style(agreeLabel_, {617, 488, 198, 31}, Qt::white, QStringLiteral("I have read and agree to the"));
    // The same picture for all three states, so the link never changes look.
    Skin(agreement_, {817, 490, 238, 29}, 6084, 6084, 6084);
    Style(moreOptions_, {739, 536, 101, 20}, Qt::white, QStringLiteral("More Options"));
    Skin(panelOpen_, {842, 540, 74, 16}, 6041, 6041, 6041);
    Skin(panelClose_, {842, 540, 74, 16}, 6040, 6040, 6040);
    panelClose_.hide();

    Style(saveToLabel_, {523, 586, 57, 30}, Qt::black, QStringLiteral("Save To:"));
    saveTo_.setGeometry(586, 586, 399, 26);
    Skin(saveToBrowse_, {986, 567, 64, 64}, 6047, 6050, 6048);
    Style(installToLabel_, {517, 588, 63, 30}, Qt::black, QStringLiteral("Install To:"));
    installTo_.setGeometry(586, 590, 399, 26);
    // One style for both folder boxes, with a brighter border while a box has focus.
    const QString boxStyle =
        QStringLiteral("QLineEdit { background: #140406; color: #f0d49a; border: 1px solid #7a5518; padding: 0 4px; }"
                       "QLineEdit:focus { border-color: #ffb551; }");
    installTo_.setStyleSheet(boxStyle);
    saveTo_.setStyleSheet(boxStyle);
    Skin(installToBrowse_, {986, 571, 64, 64}, 6047, 6050, 6048);
    // Empty for now: UpdateDiskSpaceLine fills the disk line, and OpenPanel fills the cap line.
    Style(diskSpace_, {527, 641, 553, 20}, Qt::black, QString());
    Style(maxRate_, {527, 663, 553, 20}, Qt::black, QString());
    maxRate_.hide();

    install_.show();
    for (QWidget* w :
         std::initializer_list<QWidget*>{&pause_, &play_, &continue_, &saveToLabel_, &saveTo_, &saveToBrowse_,
                                         &installToLabel_, &installTo_, &installToBrowse_}) {
        w->hide();
    }
    diskSpace_.show();
    close_.SetTooltipText(QString(""), true);
    minimise_.SetTooltipText(QString(""), true);

    // The two bars sit one under the other across the window. Both use a 0 to 100 range, start
    // empty and each has its own picture.
    downloadBar_.setGeometry(303, 357, 996, 12);
    extractBar_.setGeometry(303, 370, 996, 3);
    for (skin::CBmpProgCtrl* bar : {&downloadBar_, &extractBar_}) {
        bar->SetRange(0, 100);
        bar->SetPos(0);
    }
    downloadBar_.SetBarKind(skin::BarKind::kDownload);
    extractBar_.SetBarKind(skin::BarKind::kExtract);
    Style(status_, {305, 378, 110, 21}, Qt::black, QString());
    Style(amount_, {500, 378, 205, 21}, Qt::black, QString());
    Style(speed_, {760, 378, 195, 21}, Qt::black, QString());
    Style(remaining_, {990, 378, 209, 21}, Qt::black, QString());

    // The keyboard: the big button first, then along the bottom of the window, the corner last.
    ChainTabOrder({&install_, &pause_, &continue_, &play_, &agree_, &agreement_, &panelOpen_, &panelClose_, &installTo_,
                   &installToBrowse_, &saveTo_, &saveToBrowse_, &minimise_, &close_});
    install_.setFocus();  // where the window opens with the keyboard; no mark until a key is pressed
    // Each group shares one place on screen.
    SharePlace(this, {&install_, &pause_, &continue_, &play_});
    SharePlace(this, {&panelOpen_, &panelClose_});
    // Screen readers: what each control is; the labels read as their text.
    const std::pair<QWidget*, const char*> names[] = {{&close_, "Close"},
                                                      {&minimise_, "Minimise"},
                                                      {&install_, "Install"},
                                                      {&pause_, "Pause"},
                                                      {&continue_, "Continue"},
                                                      {&play_, "Play"},
                                                      {&agree_, "I have read and agree to the end user agreement"},
                                                      {&agreement_, "End user agreement"},
                                                      {&panelOpen_, "More options"},
                                                      {&panelClose_, "Fewer options"},
                                                      {&installTo_, "Install To"},
                                                      {&installToBrowse_, "Choose the install folder"},
                                                      {&saveTo_, "Save To"},
                                                      {&saveToBrowse_, "Choose the save folder"},
                                                      {&downloadBar_, "Download progress"},
                                                      {&extractBar_, "Extraction progress"}};
    for (const auto& [control, name] : names) control->setAccessibleName(QString::fromLatin1(name));
    const std::pair<QWidget*, const char*> lines[] = {{&status_, "Status"},        {&amount_, "Amount downloaded"},
                                                      {&speed_, "Download speed"}, {&remaining_, "Time left"},
                                                      {&diskSpace_, "Disk space"}, {&maxRate_, "Download cap"}};
    for (const auto& [line, what] : lines) line->setAccessibleDescription(QString::fromLatin1(what));
}

// Install, Pause and Continue go straight to the workflow, Install with the install box's current
// text. The other buttons run the dialog's own commands through `on`.
void MorvaneDownloaderDlg::Connect() {
    // Every command runs once the click has been delivered: most hide the button that was clicked
    // or the window that holds it.
    auto on = [this](QAbstractButton& button, void (MorvaneDownloaderDlg::*action)()) {
        connect(
            &button, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); }, Qt::QueuedConnection);
    };
    connect(
        &install_, &QAbstractButton::clicked, this, [this] { installer_->InstallAction(InstallToText()); },
        Qt::QueuedConnection);
    connect(
        &pause_, &QAbstractButton::clicked, this, [this] { installer_->PauseAction(); }, Qt::QueuedConnection);
    connect(
        &continue_, &QAbstractButton::clicked, this, [this] { installer_->ContinueAction(); }, Qt::QueuedConnection);
    on(close_, &MorvaneDownloaderDlg::CloseToTray);
    on(minimise_, &MorvaneDownloaderDlg::MinimiseWindow);
    on(panelOpen_, &MorvaneDownloaderDlg::OpenPanel);
    on(panelClose_, &MorvaneDownloaderDlg::ClosePanel);
    on(installToBrowse_, &MorvaneDownloaderDlg::BrowseInstallFolder);
    on(saveToBrowse_, &MorvaneDownloaderDlg::BrowseSaveFolder);
    on(agreement_, &MorvaneDownloaderDlg::ShowAgreement);
    on(agree_, &MorvaneDownloaderDlg::ToggleAgree);
}

// Maps each DialogControl id to its member and any other id to null; the const_cast lets a const
// lookup hand out widgets that can be changed.
QWidget* MorvaneDownloaderDlg::Control(int id) const {
    auto* self = const_cast<MorvaneDownloaderDlg*>(this);
    switch (id) {
        case kCloseButton: return &self->close_;
        case kMinimiseButton: return &self->minimise_;
        case kInstallButton: return &self->install_;
        case kPauseButton: return &self->pause_;
        case kContinueButton: return &self->continue_;
        case kPlayButton: return &self->play_;
        case kAgreeCheck: return &self->agree_;
        case kAgreeLabel: return &self->agreeLabel_;
        case kMoreOptionsLabel: return &self->moreOptions_;
        case kAgreementButton: return &self->agreement_;
        case kPanelOpenButton: return &self->panelOpen_;
        case kPanelCloseButton: return &self->panelClose_;
        case kSaveToLabel: return &self->saveToLabel_;
        case kInstallToLabel: return &self->installToLabel_;
        case kDiskSpaceLine: return &self->diskSpace_;
        case kMaxRateLine: return &self->maxRate_;
        case kSaveToBox: return &self->saveTo_;
        case kInstallToBox: return &self->installTo_;
        case kSaveToBrowse: return &self->saveToBrowse_;
        case kInstallToBrowse: return &self->installToBrowse_;
        case kDownloadBar: return &self->downloadBar_;
        case kExtractBar: return &self->extractBar_;
        case kStatusLine: return &self->status_;
        case kAmountLine: return &self->amount_;
        case kSpeedLine: return &self->speed_;
        case kRemainingLine: return &self->remaining_;
        default: return nullptr;
    }
}

// Acts only while the workflow is idle. It flips the tick, enables Install to match, and hides the
// other three big buttons so Install alone holds their shared place.
void MorvaneDownloaderDlg::ToggleAgree() {
    if (installer_->RunState() != workflow::machine::kRunIdle) return;  // once started, the box no longer changes
    const bool agreed = !agree_.IsChecked();
    agree_.SetChecked(agreed ? 1 : 0);
    install_.setEnabled(agreed);
    for (QWidget* w : std::initializer_list<QWidget*>{&play_, &continue_, &pause_}) w->hide();
}

// Shows the install-folder controls and the disk line; the save-to controls stay hidden. The
// translucent parent, when there is one, is asked to repaint.
void MorvaneDownloaderDlg::OpenPanel() {
    skin::SetPanelShown(true);
    panelClose_.show();
    panelOpen_.hide();
    for (QWidget* w : std::initializer_list<QWidget*>{&installToLabel_, &installTo_, &installToBrowse_, &diskSpace_}) {
        w->show();
    }
    // The cap is the process's, set before the window opens; shown only while there is one.
    const std::int64_t maxRate = NN_MaxRate();
    // A cap of 0 or below counts as none, so the line is emptied and hidden.
    maxRate_.SetText(maxRate > 0 ? QString::fromStdString(MaxRateLineText(maxRate)) : QString());
    maxRate_.setVisible(maxRate > 0);
    if (parentWidget()) parentWidget()->update();
}

// Undoes OpenPanel and also hides the cap line, which OpenPanel showed only with a cap.
void MorvaneDownloaderDlg::ClosePanel() {
    skin::SetPanelShown(false);
    panelClose_.hide();
    panelOpen_.show();
    for (QWidget* w :
         std::initializer_list<QWidget*>{&installToLabel_, &installTo_, &installToBrowse_, &diskSpace_, &maxRate_}) {
        w->hide();
    }
    if (parentWidget()) parentWidget()->update();
}

// Reads the free space afresh on each call, for the root of whatever path the install box holds
// now.
void MorvaneDownloaderDlg::UpdateDiskSpaceLine() {
    const std::string root = workflow::DiskSpaceRoot(installTo_.text().toStdString());
    diskSpace_.SetText(QString::fromStdString(workflow::DiskSpaceLineText(workflow::FreeSpaceGB(root, this))));
}

// An empty result from the chooser counts as a cancel and keeps the box's text.
void MorvaneDownloaderDlg::BrowseInstallFolder() {
    const QString chosen = chooser_(QStringLiteral("Install To"), ChooserStartFolder(installTo_.text()));
    if (!chosen.isEmpty()) installTo_.setText(WithSeparator(chosen));
    UpdateDiskSpaceLine();  // also after a cancel
}

// Like BrowseInstallFolder, but with no disk line to refresh.
void MorvaneDownloaderDlg::BrowseSaveFolder() {
    const QString chosen = chooser_(QStringLiteral("Save To"), ChooserStartFolder(saveTo_.text()));
    if (!chosen.isEmpty()) saveTo_.setText(WithSeparator(chosen));
}

// raise also brings the dialog forward when it is already shown.
void MorvaneDownloaderDlg::ShowAgreement() {
    agreementDialog_.show();
    agreementDialog_.raise();
}

// When a tray exists, Close does not quit. The icon is made once, the window and its translucent
// parent are hidden, and the timer starts. The icon itself first appears on the timer's first
// tick, one second later.
void MorvaneDownloaderDlg::CloseToTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Nowhere to put an icon the player could click to get the window back: ask right away.
        ConfirmQuit();
        return;
    }
    if (!tray_) {
        tray_ = new QSystemTrayIcon(windowIcon(), this);
        connect(tray_.data(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Queued: No hides the icon, which deletes the widget whose mouse handler is sending this.
            const bool left = reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick;
            if (!left && reason != QSystemTrayIcon::Context) return;
            QMetaObject::invokeMethod(
                this, [this, left] { OnTrayClick(left); }, Qt::QueuedConnection);
        });
    }
    trayTimer_.start();
    hide();
    if (parentWidget()) parentWidget()->hide();
}

void MorvaneDownloaderDlg::TrayTick() {
    // The tray's host has gone: no icon can bring the window back, so it comes back itself.
    if (!isVisible() && !QSystemTrayIcon::isSystemTrayAvailable()) {
        trayTimer_.stop();
        if (tray_) tray_->hide();
        RestoreWindow();
        return;
    }
    // Otherwise each tick shows the icon if it is not visible; this is how it first appears after
    // CloseToTray.
    if (tray_ && !tray_->isVisible()) tray_->show();
}

bool MorvaneDownloaderDlg::TrayShown() const {
    return tray_ && tray_->isVisible();
}

// The button is disabled only while the minimise message is posted to the translucent parent; a
// parent of any other type gets nothing.
void MorvaneDownloaderDlg::MinimiseWindow() {
    minimise_.setEnabled(false);
    if (auto* layered = dynamic_cast<skin::CTranslucentDialog*>(parentWidget())) {
        layered->Handle()->Post(skin::WM_LAYER_MINIMIZE, 0, 0);
    }
    minimise_.setEnabled(true);
}

// Shows this dialog, then brings its parent back from minimised or hidden, to the front and
// active.
void MorvaneDownloaderDlg::RestoreWindow() {
    show();
    if (QWidget* layered = parentWidget()) {
        layered->showNormal();
        layered->raise();
        layered->activateWindow();
    }
}

void MorvaneDownloaderDlg::OnTrayClick(bool leftButton) {
    if (leftButton) {
        RestoreWindow();
    } else {
        ConfirmQuit();
    }
}

void MorvaneDownloaderDlg::ConfirmQuit() {
    // The question opens as a box; its No brings the window back (AnswerOpenBox), its Yes quits.
    installer_->AskQuit();
}

// The workflow sees each message first. A result of -1 means it did not take the message, and the
// base dialog handles it; any other value is returned as the result.
std::intptr_t MorvaneDownloaderDlg::OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    const std::intptr_t handled = installer_->HandleMessage(message, wParam, lParam);
    return handled == -1 ? skin::CStandardDialog::OnMessage(message, wParam, lParam) : handled;
}

void MorvaneDownloaderDlg::mousePressEvent(QMouseEvent* event) {
    // Only the top band moves the window: elsewhere the press stops here.
    if (event->button() == Qt::LeftButton && event->position().y() < kDragBand) {
        // ignore() passes the press on to the parent widget.
        event->ignore();
        return;
    }
    // Accepted, so the press goes no further.
    event->accept();
}

// Applies the whole Screen on every call; the helpers skip texts and bar positions that have not
// changed.
void MorvaneDownloaderDlg::Draw(const workflow::machine::Screen& now) {
    // Install also waits for the agreement's tick.
    DrawControl(install_, {now.install.visible, now.install.enabled && agree_.IsChecked()});
    DrawControl(pause_, now.pause);
    DrawControl(continue_, now.continueButton);
    DrawControl(play_, now.play);
    // The install box and its browse button are enabled together.
    installTo_.setEnabled(now.installToEnabled);
    installToBrowse_.setEnabled(now.installToEnabled);
    DrawLabel(status_, now.statusLine);
    DrawLabel(amount_, now.amountLine);
    DrawLabel(speed_, now.speedLine);
    DrawLabel(remaining_, now.remainingLine);
    remaining_.setVisible(now.remainingShown);
    // downloadBarSets_ holds the last Screen's count. Example: the bar is at 100 and the screen
    // says 100 with count 2 against a stored 1, so SetPos(100) runs again and 2 is stored.
    DrawBar(downloadBar_, now.downloadBarLook, now.downloadBar, now.downloadBarSets != downloadBarSets_);
    // The extract bar is never forced.
    DrawBar(extractBar_, now.extractBarLook, now.extractBar, false);
    downloadBarSets_ = now.downloadBarSets;
}

void MorvaneDownloaderDlg::OpenBox(const workflow::BoxRequest& box, BoxAnswered answered) {
    // A box nobody waits for that says what an open or waiting one says already is not shown twice.
    if (!answered) {
        for (const PendingBox& pending : boxes_) {
            if (!pending.answered && pending.request.text == box.text) return;
        }
    }
    // Boxes with a callback are always queued. A box opens now only when none is open; otherwise
    // it waits its turn.
    boxes_.push_back({box, std::move(answered)});
    if (!boxOpen_) OpenNextBox();
}

// Shows the front box but leaves it queued; AnswerOpenBox removes it. Carriage returns are
// dropped, so "a\r\nb" shows as "a\nb".
void MorvaneDownloaderDlg::OpenNextBox() {
    if (boxes_.empty()) return;
    boxOpen_ = true;
    const PendingBox& next = boxes_.front();
    QString text = QString::fromStdString(next.request.text);
    text.remove(QLatin1Char('\r'));
    const QString caption = QString::fromStdString(next.request.caption);
    const bool yesNo = next.request.buttons == workflow::MessageButtons::kYesNo;
    if (asker_) {
        // The answer is taken now but delivered queued, so OpenBox has returned before
        // AnswerOpenBox runs.
        const workflow::MessageAnswer answer = asker_(text, caption, next.request.buttons);
        QMetaObject::invokeMethod(
            this, [this, answer] { AnswerOpenBox(answer); }, Qt::QueuedConnection);
        return;
    }
    // Modal to the window, not to the loop: the window keeps drawing and the workflow's events go
    // on while the box waits; the answer comes back as a signal.
    auto* box = new QMessageBox(yesNo ? QMessageBox::Question : QMessageBox::Information, caption, text,
                                yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, this);
    // No is the default on questions, so Enter alone never answers Yes.
    box->setDefaultButton(yesNo ? QMessageBox::No : QMessageBox::Ok);
    // The box frees itself once closed; openBox_ is a guarded pointer and then reads null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    FrameworkBoxRoute::MarkOwn(*box);  // the installer's own questions keep the system's box
    connect(box, &QDialog::finished, this, [this, box, yesNo] {
        // Any way of closing a question but Yes counts as No, including Escape and the title bar;
        // an information box always answers Ok.
        const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        // Cleared before the answer, because the next box may open inside AnswerOpenBox and set it
        // again.
        openBox_.clear();
        AnswerOpenBox(!yesNo ? workflow::MessageAnswer::kOk
                      : yes  ? workflow::MessageAnswer::kYes
                             : workflow::MessageAnswer::kNo);
    });
    openBox_ = box;
    box->show();
}

// A late answer with nothing queued is ignored. The front box is removed before its callback runs,
// so a callback that calls OpenBox opens its box itself, and the check after the callback keeps
// that box from opening twice.
void MorvaneDownloaderDlg::AnswerOpenBox(workflow::MessageAnswer answer) {
    if (boxes_.empty()) return;
    const PendingBox box = std::move(boxes_.front());
    boxes_.pop_front();
    boxOpen_ = false;
    // A quit question answered anything but Yes brings the window back from the tray and stops the
    // tray; after Yes the window is left as it is.
    if (box.request.quitQuestion && answer != workflow::MessageAnswer::kYes) {
        RestoreWindow();
        trayTimer_.stop();
        if (tray_) tray_->hide();
    }
    if (box.answered) box.answered(answer);
    if (!boxOpen_) OpenNextBox();
}

void MorvaneDownloaderDlg::HideWindows() {
    // The timer stops first, so TrayTick cannot show the icon again.
    trayTimer_.stop();
    if (tray_) tray_->hide();
    hide();
    if (parentWidget()) parentWidget()->hide();
}

void MorvaneDownloaderDlg::EndProcess(int code) {
    // end_ is workflow::ExitAfterReports unless SetProcessEnd replaced it.
    end_(code);
}

}  // namespace app
