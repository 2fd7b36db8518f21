/*
 * A child widget that keeps itself sized to its parent's rectangle by watching the parent's Resize
 * events. It exposes a message handle whose messages reach the virtual OnMessage on the widget's
 * thread. CreateAndShow runs OnInitDialog, then sizes the widget, then shows it.
 */
#include "skin/standard_dialog.h"

#include <QEvent>

namespace skin {

CStandardDialog::CStandardDialog(int templateId, const QColor& colourKey, QWidget* parent)
    : QWidget(parent),
      templateId_(templateId),
      colourKey_(colourKey),
      target_(this, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return OnMessage(m, w, l); }) {
    // Collapsed until it takes the parent's size.
    setGeometry(0, 0, 0, 0);
    // Without this filter the companion would keep its zero size, or its last size, when the
    // parent is resized.
    if (parent) parent->installEventFilter(this);
}

void CStandardDialog::CreateAndShow() {
    OnInitDialog();
    FollowParent();
    show();
}

bool CStandardDialog::OnInitDialog() {
    return true;
}

std::intptr_t CStandardDialog::OnMessage(std::uint32_t, std::uintptr_t, std::intptr_t) {
    return 0;
}

void CStandardDialog::OnOK() {
    if (parentWidget()) parentWidget()->close();
    hide();
}

void CStandardDialog::OnCancel() {
    if (parentWidget()) parentWidget()->close();
    hide();
}

void CStandardDialog::FollowParent() {
    if (parentWidget()) setGeometry(parentWidget()->rect());
}

bool CStandardDialog::eventFilter(QObject* watched, QEvent* event) {
    // The event is still passed on, so the parent handles its own resize as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize) FollowParent();
    return QWidget::eventFilter(watched, event);
}

}  // namespace skin
