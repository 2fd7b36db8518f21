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
    if (event->type() == QEvent::Show) MemberShown(static_cast<QWidget*>(watched));
    return false;
}

void CSharedPlace::MemberHidden(QWidget* member) {
    // Hidden with its window, or without the focus: nothing to hand over.
    if (!member->isHidden() || member->window()->focusWidget() != member) return;
    for (const QPointer<QWidget>& other : members_) {
        if (other && other != member && other->isVisible() && other->isEnabled()) {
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

void CSharedPlace::MemberShown(QWidget* member) {
    if (!handOver_ || member->isHidden()) return;
    handOver_ = false;
    const bool untouched = !standInKnown_ || QApplication::focusWidget() == standIn_.data();
    if (untouched && member->isEnabled()) member->setFocus(Qt::OtherFocusReason);
}

}  // namespace skin
