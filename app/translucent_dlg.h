#pragma once
#include "skin/translucent_dialog.h"

namespace app {

// The installer's translucent window. Until the installer's own main window exists, its
// companion is the toolkit demo, which shows every control on the artwork.
class CTranslucentDlg : public skin::CTranslucentDialog {
public:
    using skin::CTranslucentDialog::CTranslucentDialog;

protected:
    skin::CStandardDialog* MakeControlDialog() override;
    void InitLayerChildren() override {}
};

}  // namespace app
