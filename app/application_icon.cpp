#include "app/application_icon.h"

#include <QImage>
#include <QPixmap>

#include "res/resources.h"
#include "skin/shared_images.h"

namespace app {
namespace {

// Where the shield sits on the background sheet.
const QRect kShield(754, 0, 60, 60);

}  // namespace

QIcon ApplicationIcon() {
    const auto bytes = res::FindResource("PNG", skin::kBackgroundSheetId);
    QImage sheet;
    if (bytes.empty() ||
        !sheet.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "PNG")) {
        return {};
    }
    return QIcon(QPixmap::fromImage(sheet.copy(kShield)));
}

}  // namespace app
