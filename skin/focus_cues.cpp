/*
 * Keeps one process-wide flag that says whether focus marks are drawn, and draws the mark. The
 * mark is a rounded frame inset by half the pen width: a 2-pixel pen gives an inset of 1, so the
 * whole stroke stays inside the control.
 */
#include "skin/focus_cues.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace skin {
namespace {

bool cuesShown = false;
const QColor kMarkColour(0xFF, 0xB5, 0x51);
constexpr qreal kMarkWidth = 2.0;
constexpr qreal kMarkRadius = 3.0;

}  // namespace

bool FocusCuesShown() {
    return cuesShown;
}

void SetFocusCuesShown(bool shown) {
    // A call with the value already held does nothing, so a stream of key presses causes no
    // repaint after the first.
    if (cuesShown == shown) return;
    cuesShown = shown;
    if (QWidget* focused = QApplication::focusWidget()) focused->update();
}

void PaintFocusMark(QPainter& painter, const QWidget* control) {
    if (!cuesShown || !control->hasFocus()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kMarkColour, kMarkWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = kMarkWidth / 2;
    painter.drawRoundedRect(QRectF(control->rect()).adjusted(inset, inset, -inset, -inset), kMarkRadius, kMarkRadius);
    painter.restore();
}

}  // namespace skin
