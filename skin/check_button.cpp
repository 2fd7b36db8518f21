/*
 * A skinned check box paints the unchecked or checked picture followed by its text. Its state
 * changes only through SetChecked, which raises an accessibility state event when the state flips.
 * The picture is reloaded only when the state calls for the other one.
 */
#include "skin/check_button.h"

#include <QAccessible>
#include <QPainter>

#include "skin/accessible_controls.h"
#include "skin/focus_cues.h"

#include "skin/sheet_cut.h"

namespace skin {

CCheckButton::CCheckButton(QWidget* parent) : QAbstractButton(parent) {
    // Turning checkable off stops QAbstractButton from toggling on click. The accessible interface
    // restores the check-box look for readers.
    setCheckable(false);
    // Tab reaches it and Space clicks it; its owner decides what the click does.
    setFocusPolicy(Qt::TabFocus);
    InstallAccessibleControls();
}

void CCheckButton::SetChecked(int value) {
    const bool before = checked_;
    if (value == 0) checked_ = false;
    if (value == 1) checked_ = true;
    update();
    // The event names the checked flag as changed; readers then fetch the new value from the
    // interface.
    if (checked_ != before && QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

std::intptr_t CCheckButton::HandleButtonMessage(std::uint32_t message, std::uintptr_t, std::intptr_t) const {
    // BM_SETCHECK and every other message fall through to 0.
    if (message == BM_GETSTATE) return checked_ ? 1 : 0;
    return 0;
}

QImage CCheckButton::RenderFace() const {
    QImage face = BlankFace(this);
    const int id = checked_ ? kCheckedId : kUncheckedId;
    // image_ and loadedId_ are mutable so this const render can cache the loaded picture. The
    // picture is reloaded only after the state flips.
    if (loadedId_ != id) {
        image_.Load(id);
        loadedId_ = id;
    }
    QPainter p(&face);
    image_.DrawNatural(p);
    // The text starts 2 pixels after the picture, or at 12 when no picture loaded.
    const int textLeft = (image_.HasImage() ? image_.Width() : 10) + 2;
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(textLeft, 0, width() - textLeft, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               text());
    return face;
}

void CCheckButton::paintEvent(QPaintEvent*) {
    // What lies under the control shows through its transparent pixels.
    QPainter p(this);
    p.drawImage(0, 0, RenderFace());
    // The focus mark is drawn over the face, so it shows on top of the picture and text.
    PaintFocusMark(p, this);
}

}  // namespace skin
