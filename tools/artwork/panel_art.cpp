#include <QPainter>
#include <QRadialGradient>

#include "art_kit.h"
#include "artwork.h"

// The options panel, drawn under the sheet at (213, 558): the console continues downward
// with a recessed slot behind the install folder row and a closing ornament.
namespace artwork {

QImage DrawOptionsPanel() {
    const int w = 1145, h = 159;
    QImage image = Canvas(w, h);
    image.fill(QColor(12, 3, 5));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient body(0, 0, 0, h);
    body.setColorAt(0, QColor(20, 5, 8));
    body.setColorAt(1, QColor(10, 2, 4));
    p.fillRect(image.rect(), body);
    QRadialGradient pool(568, 40, 420);
    pool.setColorAt(0, QColor(90, 20, 20, 110));
    pool.setColorAt(1, QColor(60, 10, 14, 0));
    p.fillRect(image.rect(), pool);

    // fine grain so the panel reads as leather rather than flat paint
    Rng rng(0x5EA7ull);
    for (int i = 0; i < 2600; ++i) {
        const QPointF at(rng.Range(0, w), rng.Range(0, h));
        p.fillRect(QRectF(at, QSizeF(1, 1)), QColor(255, 200, 150, int(rng.Range(3, 12))));
    }

    // slot behind "Install To:", the folder field and the browse square
    const QRectF slot(290, 22, 528, 46);
    p.setPen(QPen(QColor(4, 1, 2), 3));
    p.setBrush(QColor(8, 2, 3, 200));
    p.drawRoundedRect(slot, 6, 6);
    p.setPen(QPen(QColor(200, 150, 70, 110), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(slot.adjusted(2, 2, -2, -2), 5, 5);

    // frame: the sheet's gold edge carries on down both sides and closes along the bottom
    const QRectF edge(0, -10, w - 1, h + 10 - 1);
    p.setPen(QPen(QColor(30, 8, 4), 10));
    p.drawRect(edge);
    p.setPen(QPen(QBrush(GoldGradient(0, h, 1.0)), 6));
    p.drawRect(edge);
    p.setPen(QPen(QColor(200, 150, 70, 90), 1));
    p.drawRect(QRectF(9, -1, w - 19, h - 9));

    // ornament at the bottom centre
    const double cx = w / 2.0, y = h - 22;
    for (int side : {-1, 1}) {
        QLinearGradient rule(cx + side * 16, 0, cx + side * 240, 0);
        rule.setColorAt(0, QColor(230, 190, 100));
        rule.setColorAt(1, QColor(230, 190, 100, 0));
        p.fillRect(QRectF(std::min(cx + side * 16, cx + side * 240), y - 1, 224, 2), rule);
    }
    QPainterPath diamond;
    diamond.moveTo(cx, y - 8);
    diamond.lineTo(cx + 9, y);
    diamond.lineTo(cx, y + 8);
    diamond.lineTo(cx - 9, y);
    diamond.closeSubpath();
    p.setPen(QPen(QColor(30, 8, 4), 1.5));
    p.setBrush(GoldGradient(y - 8, y + 8, 1.1));
    p.drawPath(diamond);
    p.end();
    return image;
}

}  // namespace artwork
