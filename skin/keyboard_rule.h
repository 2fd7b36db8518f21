#pragma once
#include <QObject>
#include <QPointer>

class QWidget;

namespace skin {

// Enter and Escape never close the program's dialogs: their key presses are dropped before any
// widget of `window` sees them (the dialog does not close), except Enter on a focused skinned
// button, which presses that button. A key press there also shows the focus marks, a mouse press
// hides them again.
class CKeyboardRule : public QObject {
public:
    explicit CKeyboardRule(QWidget* window);
    static bool IsRuleKey(int key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
};

}  // namespace skin
