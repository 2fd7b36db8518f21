#pragma once
#include <QObject>
#include <functional>

class QMessageBox;

namespace app {

// The toolkit's own message boxes (a file dialog's warnings, a web page's alerts) are shown as the
// skinned message box instead: a box that is about to appear stays off the screen, the skinned box
// asks in its place, and its answer ends the toolkit's box. Boxes the program opens itself carry
// kOwnBoxProperty and are left alone.
class FrameworkBoxRoute : public QObject {
public:
    static constexpr const char* kOwnBoxProperty = "morvaneOwnBox";
    // Shows `prompt` in the skinned box; IDOK or IDCANCEL.
    using Shower = std::function<int(const QString& prompt)>;

    FrameworkBoxRoute(QObject* parent, Shower shower);

    // Marks `box` as one of the program's own.
    static void MarkOwn(QMessageBox& box);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AnswerInstead(QMessageBox* box);

    Shower shower_;
};

}  // namespace app
