/*
 * A button drawn entirely from resource pictures. Each paint builds an off-screen face and fills
 * it with the piece of the shared sheet, or of the button's own background, that lies under the
 * button. The normal, hover or pressed picture goes on top, then the focus mark. Hover and pressed
 * looks come from the button's own flags rather than the toolkit's down state, and the tooltip
 * comes from its own text.
 */
#include "skin/t_button.h"

#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "skin/focus_cues.h"
#include "skin/shared_images.h"
#include "skin/sheet_cut.h"

namespace skin {

CTButton::CTButton(QWidget* parent) : QAbstractButton(parent) {
    // Tab only: a click does not move the keyboard's place.
    setFocusPolicy(Qt::TabFocus);
}

void CTButton::SetImages(int normalId, int hoverId, int pressedId, int backgroundId, bool useOwnPosition,
                         int backgroundX, int backgroundY, bool useSheet) {
    normal_.Load(normalId);
    hover_.Load(hoverId);
    pressed_.Load(pressedId);
    background_.Load(useSheet ? 0 : backgroundId);  // with the sheet it is never drawn: keep it empty
    useOwnPosition_ = useOwnPosition;
    backgroundX_ = backgroundX;
    backgroundY_ = backgroundY;
    useSheet_ = useSheet;
    update();
}

void CTButton::SetTooltipText(const QString& text, bool activate) {
    // A null string leaves both the text and the active flag as they were; an empty non-null
    // string clears the text, which event() then treats as no tooltip.
    if (text.isNull()) return;
    tooltip_ = text;
    tooltipActive_ = activate;
}

CTButton::Face CTButton::CurrentFace() const {
    // A disabled button shows the pressed picture.
    if (!isEnabled() || pressedState_) return Face::Pressed;
    return hovering_ ? Face::Hover : Face::Normal;
}

QImage CTButton::RenderFace() const {
    QImage face = BlankFace(this);
    const QRect r = RectInWindow(this);
    // With useOwnPosition_ the source is the button's place in the window, so the cut lines up
    // with the window picture behind it; otherwise the fixed offset is used.
    const QPoint source = useOwnPosition_ ? r.topLeft() : QPoint(backgroundX_, backgroundY_);
    if (useSheet_) {
        PaintCut(face, BackgroundSheet(), source);
    } else if (background_.HasImage()) {
        PaintCut(face, &background_, source);
    }
    const CGdiPlusPngResource* picture = &normal_;
    switch (CurrentFace()) {
        case Face::Pressed: picture = &pressed_; break;
        case Face::Hover: picture = &hover_; break;
        case Face::Normal: break;
    }
    QPainter p(&face);
    picture->DrawNatural(p);
    return face;
}

void CTButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, RenderFace());
    PaintFocusMark(p, this);
}

void CTButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (!hovering_) {
        hovering_ = true;
        update();
    }
}

void CTButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    // Leaving the button drops the pressed look even while the mouse button is still held.
    pressedState_ = false;
    hovering_ = false;
    update();
}

void CTButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressedState_ = true;
    QAbstractButton::mousePressEvent(event);
}

void CTButton::keyPressEvent(QKeyEvent* event) {
    // Space is the toolkit's own (press, then click on release); Enter clicks at once.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return QAbstractButton::keyPressEvent(event);
    // Auto-repeat is ignored, so holding Enter clicks only once.
    if (!event->isAutoRepeat() && isEnabled()) click();
    event->accept();
}

bool CTButton::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        if (tooltipActive_ && !tooltip_.isEmpty()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tooltip_, this, rect());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QAbstractButton::event(event);
}

}  // namespace skin
