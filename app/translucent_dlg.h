#pragma once
#include "skin/translucent_dialog.h"

namespace app {

// The installer's translucent window; its companion is the main window with the install workflow.
class CTranslucentDlg : public skin::CTranslucentDialog {
public:
    using skin::CTranslucentDialog::CTranslucentDialog;

protected:
    skin::CStandardDialog* MakeControlDialog() override;
    void InitLayerChildren() override {}
};

}  // namespace app
