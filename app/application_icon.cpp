/*
 * Builds the icon from PNG resources of type ICON whose id is the pixel size; a size that is
 * missing or unreadable is skipped, so the icon can end up null.
 */
#include "app/application_icon.h"

#include <QImage>
#include <QPixmap>

#include "res/resources.h"

namespace app {
namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : kIconSizes) {
        const auto bytes = res::FindResource("ICON", size);
        QImage image;
        if (bytes.empty() || !image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "png")) continue;
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace app
