#pragma once
#include <QObject>
#include <QPointer>

class QWidget;

namespace skin {

// Enter and Escape never close the program's dialogs: their key presses are dropped before any
// widget of `window` sees them (a focused button does not click, the dialog does not close).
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
