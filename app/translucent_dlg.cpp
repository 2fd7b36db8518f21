#include "app/translucent_dlg.h"

#include "app/demo_companion.h"

namespace app {

skin::CStandardDialog* CTranslucentDlg::MakeControlDialog() { return new CDemoCompanion(this); }

}  // namespace app
