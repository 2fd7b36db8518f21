/*
 * Paints a frameless, translucent window from the shared background sheet, plus the options panel
 * while it is shown, and keeps its input mask equal to the sheet's non-transparent pixels so that
 * clicks on holes pass through. Initialise sizes the window to the sheet, centres it, lets the
 * subclass build its children, composes, and creates the companion; DoModal adds a local event
 * loop that closeEvent ends. ComposeLayer (mask, then repaint) is reached from the render
 * listener, from WM_LAYER_REFRESH through target_, and from each left press, which can also start
 * a drag.
 */
#include "skin/translucent_dialog.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "skin/keyboard_rule.h"
#include "skin/layer_messages.h"
#include "skin/shared_images.h"
#include "skin/standard_dialog.h"

namespace skin {
namespace {

// Every pixel with any alpha at all belongs to the window; fully transparent ones are holes. The
// mask is in window units: a 2x picture's pixel blocks count as one.
QRegion OpaqueRegion(const QImage& picture) {
    // A 2x picture of 201x100 pixels gives a 100x50 mask: the integer division drops the odd last
    // column, which the loops below never scan.
    const int ratio = std::max(1, qRound(picture.devicePixelRatio()));
    const int width = picture.width() / ratio, height = picture.height() / ratio;
    QImage mono(QSize(width, height), QImage::Format_MonoLSB);
    mono.setColorCount(2);
    mono.setColor(0, qRgb(255, 255, 255));
    mono.setColor(1, qRgb(0, 0, 0));
    mono.fill(0);
    for (int y = 0; y < height * ratio; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        uchar* bits = mono.scanLine(y / ratio);
        for (int x = 0; x < width * ratio; ++x) {
            // Pixel (5,3) of a 2x picture sets bit 2 of byte 0 in mask row 1; the other pixels of
            // that 2x2 block set the same bit again.
            if (qAlpha(line[x]) != 0) bits[(x / ratio) >> 3] |= static_cast<uchar>(1u << ((x / ratio) & 7));
        }
    }
    return QRegion(QBitmap::fromImage(mono));
}

QSize SheetSize() {
    const CGdiPlusPng* sheet = BackgroundSheet();
    return sheet ? QSize(sheet->Width(), sheet->Height()) : QSize(0, 0);
}

}  // namespace

CTranslucentDialog::CTranslucentDialog(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      target_(this, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return OnMessage(m, w, l); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Orvandel"));
    new CKeyboardRule(this);
    SetRenderListener(this);
}

CTranslucentDialog::~CTranslucentDialog() {
    // Cleared only while this window is still the registered listener, so a listener registered
    // later is kept.
    if (RenderListener() == this) SetRenderListener(nullptr);
    delete companion_;
    companion_ = nullptr;
    // The window owns the shared pictures: nothing draws them after it is gone.
    FreeSharedImages();
}

// A 1920x1040 area at (0,0) and a 700x500 window give (610,270); a window 3 pixels wider than the
// area gets x = -3/2 = -1.
QPoint CTranslucentDialog::CentredOn(const QRect& workArea, const QSize& size) {
    // C++ division truncates toward zero, as the placement rule asks
    return QPoint(workArea.left() + (workArea.width() - size.width()) / 2,
                  workArea.top() + (workArea.height() - size.height()) / 2);
}

bool CTranslucentDialog::Initialise() {
    if (initialised_) return false;
    initialised_ = true;
    const QSize size = SheetSize();
    QPoint at = pos();
    // The window keeps its current position when centring is off or there is no primary screen.
    if (centre_) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen) at = CentredOn(screen->availableGeometry(), size);
    }
    // A missing sheet gives 0x0. Size and position are set before the subclass builds its children
    // and before the first composition.
    setFixedSize(size);
    move(at);
    InitLayerChildren();
    ComposeLayer();
    companion_ = MakeControlDialog();
    if (companion_) companion_->CreateAndShow();
    return true;
}

int CTranslucentDialog::DoModal() {
    Initialise();
    show();
    QEventLoop loop;
    // loop_ is a QPointer: it becomes null once the loop is destroyed on return, so a later close
    // has nothing to quit.
    loop_ = &loop;
    loop.exec();
    return 1;
}

void CTranslucentDialog::ComposeLayer() {
    UpdateInputMask();
    update();
}

// The region is rebuilt only when the sheet's image pointer changes, to or from null included;
// otherwise the cached region is returned.
QRegion CTranslucentDialog::SheetRegion() {
    const CGdiPlusPng* sheet = BackgroundSheet();
    const void* image = sheet ? static_cast<const void*>(sheet->Image()) : nullptr;
    if (image != sheetRegionOf_) {
        sheetRegion_ = image ? OpaqueRegion(*sheet->Image()) : QRegion();
        sheetRegionOf_ = image;
    }
    return sheetRegion_;
}

void CTranslucentDialog::UpdateInputMask() {
    QRegion region = SheetRegion();
    const CGdiPlusPng* panel = OptionsPanelImage();
    const bool withPanel = PanelShown() && panel && panel->HasImage();
    if (withPanel) region += QRect(kPanelLeft, kPanelTop, panel->Width(), panel->Height());
    // The panel adds its whole rectangle whatever its alpha. With no region at all the mask is
    // removed, so the whole window takes input; setMask runs only on a change.
    if (region.isEmpty()) {
        clearMask();
    } else if (region != mask()) {
        setMask(region);
    }
}

std::intptr_t CTranslucentDialog::OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    switch (message) {
        case WM_LAYER_REFRESH:
            if (wParam != 1) {
                setAttribute(Qt::WA_TranslucentBackground);
                ComposeLayer();
            }
            return 1;
        case WM_LAYER_MINIMIZE: showMinimized(); return 1;
        case WM_LAYER_RESTORE:
            showNormal();
            show();
            raise();
            activateWindow();
            return 1;
        default: return 0;
    }
}

void CTranslucentDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Source mode first wipes the window to transparent so the new frame does not blend with the
    // old one; the sheet and then the panel are drawn over it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (const CGdiPlusPng* sheet = BackgroundSheet()) sheet->DrawNatural(p);
    if (PanelShown()) {
        if (const CGdiPlusPng* panel = OptionsPanelImage()) panel->DrawNatural(p, QPoint(kPanelLeft, kPanelTop));
    }
}

void CTranslucentDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    ComposeLayer();
    if (!dragEnabled_) return;
    // The window manager moves the window when it can; otherwise the window follows the mouse.
    manualDrag_ = !(windowHandle() && windowHandle()->startSystemMove());
    // Press at global (500,300) with the window at (400,200): the offset is (100,100), so a manual
    // move to (520,310) puts the window at (420,210).
    dragOffset_ = event->globalPosition().toPoint() - pos();
    event->accept();
}

void CTranslucentDialog::mouseMoveEvent(QMouseEvent* event) {
    if (manualDrag_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void CTranslucentDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) manualDrag_ = false;
    QWidget::mouseReleaseEvent(event);
}

void CTranslucentDialog::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Only an accepted close ends DoModal's loop; a rejected one leaves it running.
    if (event->isAccepted() && loop_) loop_->quit();
}

}  // namespace skin
