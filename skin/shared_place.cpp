#include "skin/shared_place.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace skin {

void CSharedPlace::Add(QWidget* member) {
    members_.emplace_back(member);
    member->installEventFilter(this);
}

bool CSharedPlace::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide) MemberHidden(static_cast<QWidget*>(watched));
    if (event->type() == QEvent::Show || event->type() == QEvent::EnabledChange) {
        MemberReady(static_cast<QWidget*>(watched));
    }
    return false;
}

void CSharedPlace::MemberHidden(QWidget* member) {
    // Hidden with its window, or without the focus: nothing to hand over.
    if (!member->isHidden() || member->window()->focusWidget() != member) return;
    for (const QPointer<QWidget>& other : members_) {
        if (other && other != member && !other->isHidden() && other->isEnabled()) {
            other->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // The next one may come in a later call: remember where the focus went meanwhile, so that a
    // focus the player has moved since is left alone.
    handOver_ = true;
    standInKnown_ = false;
    QTimer::singleShot(0, this, [this] {
        if (!handOver_) return;
        standIn_ = QApplication::focusWidget();
        standInKnown_ = true;
    });
}

void CSharedPlace::MemberReady(QWidget* member) {
    // The place's next button may come in shown but disabled, and be enabled a moment later.
    if (!handOver_ || member->isHidden() || !member->isEnabled()) return;
    handOver_ = false;
    const bool untouched = !standInKnown_ || QApplication::focusWidget() == standIn_.data();
    if (untouched) member->setFocus(Qt::OtherFocusReason);
}

}  // namespace skin
