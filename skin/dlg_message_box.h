#pragma once
#include <QDialog>
#include <QRect>

#include "skin/png_holder.h"
#include "skin/t_button.h"

namespace skin {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// The skinned message box: the prompt in white on the dark panel, one I Know button. It sits
// centred on its owner's rectangle, moved 100 pixels right and 60 up. Enter and Escape do not
// dismiss it; the button gives IDOK, any other close IDCANCEL. The button has the focus: Space or
// Enter press it.
class CDlgMessageBox : public QDialog {
public:
    static constexpr int kBackgroundId = 6079;

    CDlgMessageBox();

    // Screen readers read the prompt as the box's description.
    void SetPrompt(const QString& prompt);
    const QString& Prompt() const { return prompt_; }
    // The owner's rectangle on the screen; an empty one places the box from (0, 0).
    void SetOwnerRect(const QRect& owner) { owner_ = owner; }

    // Places the box for its owner; done by DoModal, open to callers that show it themselves.
    void Place();
    // Runs the box; IDOK or IDCANCEL.
    int DoModal();

    // Where the box goes for an owner rectangle, with the box's own size.
    static QPoint PlacementFor(const QRect& owner, const QSize& box);
    // The prompt's font: the box's own size, smaller for a prompt too long for the text area.
    static QFont PromptFont(const QString& prompt);

    CTButton* OkButton() { return &ok_; }
    QImage RenderFace() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CGdiPlusPngResource background_;
    CTButton ok_;
    QString prompt_;
    QRect owner_;
};

}  // namespace skin
