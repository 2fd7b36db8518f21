#include "app/translucent_dlg.h"

#include <QCloseEvent>

#include "app/morvane_downloader_dlg.h"

namespace app {

skin::CStandardDialog* CTranslucentDlg::MakeControlDialog() {
    return new MorvaneDownloaderDlg(this);
}

void CTranslucentDlg::closeEvent(QCloseEvent* event) {
    // Spontaneous closes come from outside the program; the program's own close() is not one.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    skin::CTranslucentDialog::closeEvent(event);
}

}  // namespace app
