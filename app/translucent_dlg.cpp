#include "app/translucent_dlg.h"

#include "app/morvane_downloader_dlg.h"

namespace app {

skin::CStandardDialog* CTranslucentDlg::MakeControlDialog() { return new MorvaneDownloaderDlg(this); }

}  // namespace app
