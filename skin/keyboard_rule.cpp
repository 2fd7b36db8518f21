#include "skin/keyboard_rule.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace skin {

CKeyboardRule::CKeyboardRule(QWidget* window) : QObject(window), window_(window) {
    // The application sees a key before the focused widget does, whichever child has focus.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

bool CKeyboardRule::IsRuleKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape; }

bool CKeyboardRule::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    if (!window_ || !watched->isWidgetType()) return false;
    if (static_cast<QWidget*>(watched)->window() != window_) return false;
    if (!IsRuleKey(static_cast<QKeyEvent*>(event)->key())) return false;
    event->accept();
    return true;
}

}  // namespace skin
