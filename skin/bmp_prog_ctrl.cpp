/*
 * A progress bar widget keeps a range and a position and paints the chosen bar picture stretched
 * over the filled width. It raises an accessibility value event when the position changes.
 */
#include "skin/bmp_prog_ctrl.h"

#include <QAccessible>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "skin/accessible_controls.h"
#include "skin/sheet_cut.h"

namespace skin {
namespace {
// These resource ids are loaded into the download and extraction pictures.
constexpr int kDownloadBarId = 6071;
constexpr int kExtractBarId = 6072;
constexpr int kDownloadBarHeight = 12;
constexpr int kExtractBarHeight = 3;
}  // namespace

CBmpProgCtrl::CBmpProgCtrl(QWidget* parent) : QWidget(parent) {
    downloadBar_.Load(kDownloadBarId);
    extractBar_.Load(kExtractBarId);
    InstallAccessibleControls();
}

void CBmpProgCtrl::SetRange(int a, int b) {
    lower_ = std::min(a, b);
    upper_ = std::max(a, b);
}

bool CBmpProgCtrl::SetPos(int position) {
    // A refused position leaves the widget unchanged and unpainted.
    if (position < lower_ || position > upper_) return false;
    const bool changed = position_ != position;
    position_ = position;
    update();
    // Readers hear only real changes, although the bar repaints on every accepted call.
    if (changed && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, position_);
        QAccessible::updateAccessibility(&event);
    }
    return true;
}

void CBmpProgCtrl::SetBarKind(BarKind kind) {
    kind_ = kind;
    update();
}

int CBmpProgCtrl::FilledWidth() const {
    if (kind_ == BarKind::kNone) return 0;
    // With the default range 1 to 100 and position 50, this is 49 / 99 × 996 ≈ 492.97, truncated
    // to 492.
    const double filled =
        (static_cast<double>(position_) - lower_) / (static_cast<double>(upper_) - lower_) * kBarWidth;
    // An empty range gives no number; a range narrowed after the position was set must not
    // push the head past the end of the bar.
    if (!std::isfinite(filled)) return 0;
    // A position set below a lower bound that was later raised gives a negative width, which
    // clamps to 0.
    return std::clamp(static_cast<int>(std::trunc(filled)), 0, kBarWidth);
}

QImage CBmpProgCtrl::RenderFace() const {
    QImage face = BlankFace(this);
    const int filled = FilledWidth();
    const CGdiPlusPngResource& bar = kind_ == BarKind::kDownload ? downloadBar_ : extractBar_;
    // kNone yields a width of 0, so nothing is drawn. A picture that failed to load is skipped as
    // well.
    if (filled > 0 && bar.HasImage()) {
        QPainter p(&face);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const int height = kind_ == BarKind::kDownload ? kDownloadBarHeight : kExtractBarHeight;
        // The whole picture is squeezed into the filled width, so its head ends where the fill
        // ends.
        bar.DrawCut(p, QRect(0, 0, bar.Width(), bar.Height()), QRect(0, 0, filled, height));
    }
    return face;
}

void CBmpProgCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, RenderFace());
}

}  // namespace skin
