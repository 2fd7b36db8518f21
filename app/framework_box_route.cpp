#include "app/framework_box_route.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>

#include "skin/dlg_message_box.h"

namespace app {

FrameworkBoxRoute::FrameworkBoxRoute(QObject* parent, Shower shower) : QObject(parent), shower_(std::move(shower)) {
    QCoreApplication::instance()->installEventFilter(this);
}

void FrameworkBoxRoute::MarkOwn(QMessageBox& box) {
    box.setProperty(kOwnBoxProperty, true);
}

bool FrameworkBoxRoute::eventFilter(QObject* watched, QEvent* event) {
    // The show event comes before the box is mapped, so it can still be kept off the screen.
    if (event->type() != QEvent::Show) return false;
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (!box || box->property(kOwnBoxProperty).toBool() || box->testAttribute(Qt::WA_DontShowOnScreen)) return false;
    box->setAttribute(Qt::WA_DontShowOnScreen);
    // Asked once the toolkit's box runs its own loop, so its caller gets the answer as usual.
    QPointer<QMessageBox> later(box);
    QMetaObject::invokeMethod(
        this,
        [this, later] {
            if (later) AnswerInstead(later);
        },
        Qt::QueuedConnection);
    return false;
}

void FrameworkBoxRoute::AnswerInstead(QMessageBox* box) {
    QString prompt = box->text();
    if (!box->informativeText().isEmpty()) prompt += QLatin1Char('\n') + box->informativeText();
    QPointer<QMessageBox> guard(box);
    const int answer = shower_(prompt);
    if (!guard) return;
    QAbstractButton* accept = box->defaultButton();
    for (QAbstractButton* button : box->buttons()) {
        if (accept) break;
        const QMessageBox::ButtonRole role = box->buttonRole(button);
        if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) accept = button;
    }
    if (answer == skin::IDOK && accept) {
        accept->click();
    } else if (QAbstractButton* escape = box->escapeButton()) {
        escape->click();
    } else {
        box->reject();
    }
}

}  // namespace app
