#pragma once
#include "skin/translucent_dialog.h"

namespace app {

// The installer's translucent window; its companion is the main window with the install workflow.
// A close asked for by the window manager or the keyboard (Alt+F4) is ignored: the installer is
// left only through the tray's quit question or at the end of the workflow.
class CTranslucentDlg : public skin::CTranslucentDialog {
public:
    using skin::CTranslucentDialog::CTranslucentDialog;

protected:
    skin::CStandardDialog* MakeControlDialog() override;
    void InitLayerChildren() override {}
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace app
