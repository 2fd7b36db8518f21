/*
 * Builds a demo installer window on the skinned dialog. LayOut places and skins each control on
 * the background artwork, Connect wires the buttons and a 120 ms timer, and Tick advances a
 * pretend install. The four big buttons share one spot, and ShowBig makes only the chosen one
 * visible: Install, then Pause or Continue, then Play. step_ drives the whole run: steps 1 to 100
 * fill the download bar, steps 101 to 200 fill the extract bar, and once step_ is above zero the
 * agreement box stays as it is. OnInitDialog creates the hidden agreement dialog, then lays out
 * and connects the controls.
 */
#include "app/demo_companion.h"

#include <QDir>
#include <QFileDialog>
#include <QStorageInfo>

#include "app/morvane_downloader_app.h"
#include "skin/layer_messages.h"
#include "skin/shared_images.h"
#include "skin/translucent_dialog.h"

namespace app {
namespace {

const QColor kLabelText(0xFF, 0xB5, 0x51);
const QString kFace = QStringLiteral("微软雅黑");
// The pretend download's size; amount_ shows its share at the download percentage, e.g. 50 gives
// "1024MB/2048MB".
constexpr int kTotalMb = 2048;

void Skin(skin::CTButton& button, const QRect& place, int normal, int hover, int pressed) {
    button.setGeometry(place);
    // The three ids are passed to SetImages as the normal, hover and pressed images, all taken
    // from the shared background sheet.
    button.SetImages(normal, hover, pressed, skin::kBackgroundSheetId, true, 0, 0, true);
}

void Style(skin::CXStatic& label, const QRect& place, const QColor& fill, const QString& text) {
    label.setGeometry(place);
    label.SetTextStyle(kLabelText, fill, kFace, 19, true);
    label.SetText(text);
}

}  // namespace

CDemoCompanion::CDemoCompanion(QWidget* parent)
    : skin::CStandardDialog(102, Qt::black, parent),
      close_(this), minimise_(this), install_(this), pause_(this), continue_(this), play_(this), agree_(this),
      agreeLabel_(this), moreOptions_(this), agreement_(this), panelOpen_(this), panelClose_(this),
      installToLabel_(this), diskSpace_(this), installTo_(this), browse_(this), downloadBar_(this), extractBar_(this),
      status_(this), amount_(this), speed_(this), remaining_(this) {}

bool CDemoCompanion::OnInitDialog() {
    setWindowTitle(QStringLiteral("morvane"));
    agreementDialog_.Create(this);
    agreementDialog_.setGeometry(730, 300, 704, 413);
    agreementDialog_.hide();
    LayOut();
    Connect();
    return true;
}

void CDemoCompanion::LayOut() {
    Skin(close_, {1316, 14, 30, 24}, 6042, 6081, 6080);
    Skin(minimise_, {1290, 14, 16, 24}, 6067, 6082, 6083);
    Skin(install_, {655, 402, 253, 80}, 6051, 6054, 6052);
    Skin(continue_, {655, 402, 253, 80}, 6043, 6046, 6044);
    Skin(play_, {655, 402, 253, 80}, 6063, 6066, 6064);
    Skin(pause_, {655, 402, 253, 80}, 6059, 6062, 6060);
    agree_.setGeometry(576, 482, 39, 31);
    // The box starts ticked, so Install starts enabled; ToggleAgree disables Install when the box
    // is unticked.
    agree_.SetChecked(1);
    Style(agreeLabel_, {617, 488, 198, 31}, Qt::white, QStringLiteral("I have read and agree to the"));
    Skin(agreement_, {817, 490, 238, 29}, 6084, 6084, 6084);
    Style(moreOptions_, {739, 536, 101, 20}, Qt::white, QStringLiteral("More Options"));
    Skin(panelOpen_, {842, 540, 74, 16}, 6041, 6041, 6041);
    Skin(panelClose_, {842, 540, 74, 16}, 6040, 6040, 6040);

    Style(installToLabel_, {517, 588, 63, 30}, Qt::black, QStringLiteral("Install To:"));
    installTo_.setGeometry(586, 590, 399, 26);
    installTo_.setText(QDir::homePath() + QStringLiteral("/Games/Halvorn/Orvandel Online/"));
    installTo_.setStyleSheet(QStringLiteral(
        "QLineEdit { background: #140406; color: #f0d49a; border: 1px solid #7a5518; padding: 0 4px; }"));
    Skin(browse_, {986, 571, 64, 64}, 6047, 6050, 6048);
    const QStorageInfo home(QDir::homePath());
    // Whole gigabytes rounded down by dividing by 2^30 bytes, e.g. 5.9 GiB free shows 5; an
    // unreadable home volume shows 0.
    const qint64 freeGb = home.isValid() ? home.bytesAvailable() / (qint64(1) << 30) : 0;
    Style(diskSpace_, {527, 641, 553, 20}, Qt::black,
          QStringLiteral("At least 5 GB of free disk space is required. Disk space available: %1 GB.").arg(freeGb));

    // Both bars run from 0 to 100, so Tick can pass percentages straight to SetPos.
    for (skin::CBmpProgCtrl* bar : {&downloadBar_, &extractBar_}) {
        bar->SetRange(0, 100);
        bar->SetPos(0);
    }
    downloadBar_.setGeometry(303, 357, 996, 12);
    downloadBar_.SetBarKind(1);
    extractBar_.setGeometry(303, 370, 996, 3);
    extractBar_.SetBarKind(2);
    Style(status_, {305, 378, 110, 21}, Qt::black, QString());
    Style(amount_, {500, 378, 205, 21}, Qt::black, QString());
    Style(speed_, {760, 378, 195, 21}, Qt::black, QString());
    Style(remaining_, {990, 378, 209, 21}, Qt::black, QString());

    ShowBig(install_);
    SetPanel(false);
    close_.SetTooltipText(QString(""), true);
    minimise_.SetTooltipText(QString(""), true);
}

void CDemoCompanion::Connect() {
    connect(&close_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    connect(&minimise_, &QAbstractButton::clicked, this, [this] {
        // Minimising is requested by posting a message to the translucent layer window that hosts
        // this dialog; under any other parent the click does nothing.
        if (auto* layered = dynamic_cast<skin::CTranslucentDialog*>(parentWidget())) {
            layered->Handle()->Post(skin::WM_LAYER_MINIMIZE, 0, 0);
        }
    });
    connect(&install_, &QAbstractButton::clicked, this, [this] {
        ShowBig(pause_);
        // step_ is kept between runs, so Continue resumes where Pause stopped the bars.
        timer_.start();
    });
    connect(&pause_, &QAbstractButton::clicked, this, [this] {
        ShowBig(continue_);
        timer_.stop();
        status_.SetText(QStringLiteral("Paused"));
    });
    connect(&continue_, &QAbstractButton::clicked, this, [this] {
        ShowBig(pause_);
        timer_.start();
    });
    connect(&play_, &QAbstractButton::clicked, this, [] {
        if (MorvaneDownloaderApp* application = MorvaneDownloaderApp::Instance()) {
            application->DoMessageBox(QStringLiteral(
                "This is the demo of the installer's window: there is no game to start yet. The install "
                "workflow arrives with the installer's main window."));
        }
    });
    connect(&agree_, &QAbstractButton::clicked, this, [this] { ToggleAgree(); });
    connect(&agreement_, &QAbstractButton::clicked, this, [this] {
        agreementDialog_.show();
        agreementDialog_.raise();
    });
    connect(&panelOpen_, &QAbstractButton::clicked, this, [this] { SetPanel(true); });
    connect(&panelClose_, &QAbstractButton::clicked, this, [this] { SetPanel(false); });
    connect(&browse_, &QAbstractButton::clicked, this, [this] {
        // The chooser opens at the typed folder; a cancel returns an empty string, which keeps the
        // current text.
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Install To"), installTo_.text());
        if (!folder.isEmpty()) installTo_.setText(folder);
    });
    timer_.setInterval(120);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void CDemoCompanion::ShowBig(skin::CTButton& which) {
    for (skin::CTButton* b : {&install_, &pause_, &continue_, &play_}) b->setVisible(b == &which);
}

void CDemoCompanion::Tick() {
    // Capped at 200. For example, at step 150 download is 100 and extract is 50, the status reads
    // Extracting, the speed is blank and 50 steps remain.
    step_ = std::min(step_ + 1, 200);
    const int download = std::min(100, step_);
    const int extract = std::max(0, step_ - 100);
    downloadBar_.SetPos(download);
    extractBar_.SetPos(extract);
    status_.SetText(extract > 0 ? QStringLiteral("Extracting") : QStringLiteral("Downloading"));
    amount_.SetText(QStringLiteral("%1MB/%2MB").arg(kTotalMb * download / 100).arg(kTotalMb));
    speed_.SetText(extract > 0 ? QString() : QStringLiteral("%1KB/S").arg(1800 + (step_ * 37) % 400));
    // The remaining step count is shown as minutes and seconds; e.g. step 30 leaves 170, shown as
    // "00:02:50".
    remaining_.SetText(QStringLiteral("00:%1:%2").arg((200 - step_) / 60, 2, 10, QLatin1Char('0')).arg((200 - step_) % 60, 2, 10, QLatin1Char('0')));
    // The run ends after 200 ticks of 120 ms, about 24 seconds; Play then takes the shared spot.
    if (step_ >= 200) {
        timer_.stop();
        status_.SetText(QStringLiteral("Ready"));
        ShowBig(play_);
    }
}

void CDemoCompanion::SetPanel(bool open) {
    skin::SetPanelShown(open);
    // panelOpen_ and panelClose_ share one place, and only the one that fits the current state is
    // visible.
    panelClose_.setVisible(open);
    panelOpen_.setVisible(!open);
    for (QWidget* w : std::initializer_list<QWidget*>{&installToLabel_, &installTo_, &browse_, &diskSpace_}) w->setVisible(open);
}

void CDemoCompanion::ToggleAgree() {
    if (step_ > 0) return;  // once started, the box no longer changes
    const bool agreed = !agree_.IsChecked();
    agree_.SetChecked(agreed ? 1 : 0);
    install_.setEnabled(agreed);
}

}  // namespace app
