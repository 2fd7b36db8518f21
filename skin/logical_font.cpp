/*
 * Builds a QFont from a face name, a weight clamped to 100..900 and a height that is read as a
 * pixel size.
 */
#include "skin/logical_font.h"

#include <QFontMetricsF>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace skin {

QFont LogicalFont(const QString& face, int height, int weight) {
    QFont font;
    // A face field holds at most 31 characters.
    font.setFamilies(QStringList{face.left(31)});
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    if (height < 0) {
        font.setPixelSize(-height);
    } else if (height > 0) {
        font.setPixelSize(height);
        const qreal cell = QFontMetricsF(font).height();
        // Rescales so the measured cell matches the height asked for: height 20 with a cell of 25
        // gives round(400 / 25) = 16 pixels, and never less than 1.
        if (cell > 0) font.setPixelSize(std::max(1, static_cast<int>(std::lround(height * height / cell))));
    }
    return font;
}

}  // namespace skin
