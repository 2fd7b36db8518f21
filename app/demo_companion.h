#pragma once
#include <QLineEdit>
#include <QTimer>

#include "skin/bmp_prog_ctrl.h"
#include "skin/check_button.h"
#include "skin/dlg_agree_info.h"
#include "skin/standard_dialog.h"
#include "skin/t_button.h"
#include "skin/x_static.h"

namespace app {

// A stand-in for the installer's main window that shows the toolkit at work: the controls at
// their places on the artwork, the options panel, the agreement, and a pretend install that
// fills the bars (Install, Pause, Continue, then Play, which opens a message box).
class CDemoCompanion : public skin::CStandardDialog {
public:
    explicit CDemoCompanion(QWidget* parent);

protected:
    bool OnInitDialog() override;

private:
    void LayOut();
    void Connect();
    void ShowBig(skin::CTButton& which);
    void Tick();
    void SetPanel(bool open);
    void ToggleAgree();

    skin::CTButton close_, minimise_;
    skin::CTButton install_, pause_, continue_, play_;
    skin::CCheckButton agree_;
    skin::CXStatic agreeLabel_, moreOptions_;
    skin::CTButton agreement_, panelOpen_, panelClose_;
    skin::CXStatic installToLabel_, diskSpace_;
    QLineEdit installTo_;
    skin::CTButton browse_;
    skin::CBmpProgCtrl downloadBar_, extractBar_;
    skin::CXStatic status_, amount_, speed_, remaining_;
    skin::DlgAgreeInfo agreementDialog_;
    QTimer timer_;
    int step_ = 0;
};

}  // namespace app
