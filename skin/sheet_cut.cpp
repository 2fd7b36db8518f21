#include "skin/sheet_cut.h"

#include <QPainter>
#include <QWidget>

#include "skin/png_holder.h"
#include "skin/standard_dialog.h"

namespace skin {

QRect RectInWindow(const QWidget* widget) {
    const QWidget* top = widget->window();
    return QRect(widget == top ? QPoint(0, 0) : widget->mapTo(top, QPoint(0, 0)), widget->size());
}

QImage BlankFace(QSize size) {
    QImage face(size, QImage::Format_ARGB32_Premultiplied);
    face.fill(Qt::transparent);
    return face;
}

void PaintCut(QImage& face, const CGdiPlusPng* picture, QPoint sourceTopLeft) {
    if (!picture || face.isNull()) return;
    QPainter p(&face);
    picture->DrawCut(p, QRect(sourceTopLeft, face.size()), QRect(QPoint(0, 0), face.size()));
}

bool IsKeyColour(const QWidget* widget, const QColor& colour) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (const auto* companion = dynamic_cast<const CStandardDialog*>(w)) {
            return companion->ColourKey().rgb() == colour.rgb();
        }
    }
    return false;
}

}  // namespace skin
