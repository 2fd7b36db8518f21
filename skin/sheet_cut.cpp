/*
 * Helpers that draw a control's background as the matching piece of a shared picture. The
 * control's position in its top-level window picks the source rectangle, which is drawn into a
 * transparent face sized for the screen's pixel ratio. IsKeyColour compares against the nearest
 * enclosing CStandardDialog.
 */
#include "skin/sheet_cut.h"

#include <QPainter>
#include <QtMath>
#include <QWidget>

#include "skin/png_holder.h"
#include "skin/standard_dialog.h"

namespace skin {

QRect RectInWindow(const QWidget* widget) {
    const QWidget* top = widget->window();
    // The top-level window is at (0, 0) in its own client area; mapTo is used only for children.
    return QRect(widget == top ? QPoint(0, 0) : widget->mapTo(top, QPoint(0, 0)), widget->size());
}

QImage BlankFace(QSize size) {
    QImage face(size, QImage::Format_ARGB32_Premultiplied);
    face.fill(Qt::transparent);
    return face;
}

QImage BlankFace(const QWidget* widget) {
    const qreal ratio = widget->devicePixelRatioF();
    if (ratio == 1.0) return BlankFace(widget->size());
    // qCeil keeps the last partial pixel: a width of 101 at ratio 1.5 is 151.5, which becomes 152.
    QImage face(QSize(qCeil(widget->width() * ratio), qCeil(widget->height() * ratio)),
                QImage::Format_ARGB32_Premultiplied);
    face.setDevicePixelRatio(ratio);
    face.fill(Qt::transparent);
    return face;
}

void PaintCut(QImage& face, const CGdiPlusPng* picture, QPoint sourceTopLeft) {
    if (!picture || face.isNull()) return;
    QPainter p(&face);
    const QSizeF size = face.deviceIndependentSize();
    if (face.devicePixelRatio() != 1.0) p.setRenderHint(QPainter::SmoothPixmapTransform);
    picture->DrawCut(p, QRectF(sourceTopLeft, size), QRectF(QPointF(0, 0), size));
}

bool IsKeyColour(const QWidget* widget, const QColor& colour) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (const auto* companion = dynamic_cast<const CStandardDialog*>(w)) {
            // Only the RGB parts are compared, so alpha is ignored; the first companion found up
            // the parent chain decides.
            return companion->ColourKey().rgb() == colour.rgb();
        }
    }
    return false;
}

}  // namespace skin
