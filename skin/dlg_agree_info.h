#pragma once
#include <QDialog>
#include <QPointer>

#include "skin/png_holder.h"
#include "skin/t_button.h"

namespace skin {

class CHtmlCtrl;

// The end-user agreement: the page from the agreement folder in an embedded browser over the dark
// panel, with an I Know button that hides the dialog. Made once, hidden, and shown on demand;
// hiding and showing again keeps the page where the reader left it. A close from the window manager
// or the keyboard (Alt+F4) is ignored. Shown, it takes the keyboard, and its one button keeps
// the focus: the page reads out to screen readers but takes no keys.
class DlgAgreeInfo : public QDialog {
public:
    static constexpr int kBackgroundId = 6079;

    DlgAgreeInfo();

    // Makes the dialog a popup of `parent` and sets up its controls (the page starts loading).
    void Create(QWidget* parent);
    bool Built() const { return built_; }

    CHtmlCtrl* HtmlView() const { return html_; }
    CTButton* AckButton() { return &ack_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetUpControls();

    CGdiPlusPngResource background_;
    CTButton ack_;
    CHtmlCtrl* html_ = nullptr;  // a child: deleted with the dialog
    QString pagePath_;
    bool built_ = false;
};

}  // namespace skin
