/*
 * An application-wide event filter, limited to one top-level window and owned by it as its QObject
 * parent. It drops Enter, Return and Escape before any widget sees them, except Enter or Return on
 * a focused CTButton. It also switches the shared focus-cue flag: any key press in the window
 * turns it on, and any mouse press turns it off.
 */
#include "skin/keyboard_rule.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "skin/focus_cues.h"
#include "skin/t_button.h"

namespace skin {
namespace {

bool PressedByEnter(const QWidget* widget, const QKeyEvent* key) {
    return key->key() != Qt::Key_Escape && dynamic_cast<const CTButton*>(widget) != nullptr && widget->hasFocus();
}

}  // namespace

CKeyboardRule::CKeyboardRule(QWidget* window) : QObject(window), window_(window) {
    // The application sees a key before the focused widget does, whichever child has focus.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

bool CKeyboardRule::IsRuleKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

bool CKeyboardRule::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Both KeyPress and ShortcutOverride carry the rule keys, so both are checked; every other
    // event type passes untouched.
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::MouseButtonPress) return false;
    if (!window_ || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != window_) return false;
    if (type == QEvent::MouseButtonPress) {
        SetFocusCuesShown(false);
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::KeyPress) SetFocusCuesShown(true);
    if (!IsRuleKey(key->key()) || PressedByEnter(widget, key)) return false;
    event->accept();
    return true;
}

}  // namespace skin
