#include <QPainter>

#include "art_kit.h"
#include "artwork.h"

// The dark panel behind the agreement page and the message box. The page draws the same
// picture shifted up by 28 pixels over the top 350 rows of the dialog, so the rows between
// the two ornaments only vary across, never down: the seam where page and dialog meet is invisible.
namespace artwork {

QImage DrawDarkPanel() {
    const int w = 704, h = 413;
    QImage image = Canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(0.5, 0.5, w - 1, h - 1);
    QPainterPath shape;
    shape.addRoundedRect(card, 14, 14);

    QLinearGradient across(0, 0, w, 0);
    across.setColorAt(0, QColor(30, 12, 10));
    across.setColorAt(0.12, QColor(52, 24, 18));
    across.setColorAt(0.5, QColor(60, 30, 22));
    across.setColorAt(0.88, QColor(52, 24, 18));
    across.setColorAt(1, QColor(30, 12, 10));
    p.fillPath(shape, across);

    // darker bands under the top and bottom edges only
    p.save();
    p.setClipPath(shape);
    QLinearGradient top(0, 0, 0, 34);
    top.setColorAt(0, QColor(12, 4, 4, 160));
    top.setColorAt(1, QColor(12, 4, 4, 0));
    p.fillRect(QRectF(0, 0, w, 34), top);
    QLinearGradient bottom(0, h - 12, 0, h);
    bottom.setColorAt(0, QColor(12, 4, 4, 0));
    bottom.setColorAt(1, QColor(12, 4, 4, 160));
    p.fillRect(QRectF(0, h - 12, w, 12), bottom);
    p.restore();

    p.setPen(QPen(QColor(14, 4, 2), 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.setPen(QPen(QColor(206, 156, 70), 1.6));  // one colour all the way down: no seam
    p.drawRoundedRect(card.adjusted(5, 5, -5, -5), 10, 10);
    p.setPen(QPen(QColor(200, 150, 80, 70), 1));
    p.drawRoundedRect(card.adjusted(9, 9, -9, -9), 7, 7);

    // small gold diamonds at the middle of the top and bottom edges
    for (double y : {5.5, h - 5.5}) {
        QPainterPath d;
        d.moveTo(w / 2.0, y - 6);
        d.lineTo(w / 2.0 + 10, y);
        d.lineTo(w / 2.0, y + 6);
        d.lineTo(w / 2.0 - 10, y);
        d.closeSubpath();
        p.setPen(QPen(QColor(30, 8, 4), 1));
        p.setBrush(GoldGradient(y - 6, y + 6, 1.1));
        p.drawPath(d);
    }
    return image;
}

}  // namespace artwork
