#include "app/application_icon.h"

#include <QImage>
#include <QPixmap>

#include "skin/shared_images.h"

namespace app {
namespace {

// Where the shield sits on the background sheet.
const QRect kShield(754, 0, 60, 60);

}  // namespace

QIcon ApplicationIcon() {
    const skin::CGdiPlusPng* sheet = skin::BackgroundSheet();
    if (sheet == nullptr || !sheet->HasImage()) return {};
    return QIcon(QPixmap::fromImage(sheet->Image()->copy(kShield)));
}

}  // namespace app
