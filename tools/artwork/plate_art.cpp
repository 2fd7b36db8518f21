/*
 * Paints the button plates onto Canvas pictures. Both painters follow the same order: first a drop
 * shadow and, on hover, a coloured glow from PaintShadowAndGlow. Then come the body with a
 * GoldGradient rim, a thin inner highlight line, and a caption placed by CenteredText. Look sets
 * the lighting factor from LightOf, the highlight alpha, the hover glow and a one-unit drop of the
 * caption when pressed.
 */
#include <QPainter>

#include "art_kit.h"
#include "artwork.h"

// The big gold plates (INSTALL, CONTINUE, PLAY NOW, PAUSE) and the maroon I Know plate.
// Hover brightens and adds a glow; pressed darkens and sinks the caption by a pixel.
namespace artwork {
namespace {

// Fed to Scaled and GoldGradient: hover multiplies channels by 1.16 and pressed by 0.7.
double LightOf(Look look) {
    switch (look) {
        case Look::Hover: return 1.16;
        case Look::Pressed: return 0.7;
        case Look::Normal: break;
    }
    return 1.0;
}

// A long plate with pointed ends.
QPainterPath PlateShape(const QRectF& r, double point) {
    // Two quadratic curves per end meet at mid-height, and the flat top and bottom are inset by
    // point. For the outer rect (9, 9, 235, 60) with point 22, the edges run from x 31 to 222 and
    // the tips sit at x 9 and 244, y 39.
    QPainterPath s;
    const double mid = r.center().y();
    s.moveTo(r.left() + point, r.top());
    s.lineTo(r.right() - point, r.top());
    s.quadTo(r.right() - point * 0.35, r.top() + 2, r.right(), mid);
    s.quadTo(r.right() - point * 0.35, r.bottom() - 2, r.right() - point, r.bottom());
    s.lineTo(r.left() + point, r.bottom());
    s.quadTo(r.left() + point * 0.35, r.bottom() - 2, r.left(), mid);
    s.quadTo(r.left() + point * 0.35, r.top() + 2, r.left() + point, r.top());
    s.closeSubpath();
    return s;
}

QImage ShapeMask(const QSize& size, const QPainterPath& shape) {
    QImage mask = Canvas(size.width(), size.height());
    QPainter m(&mask);
    m.setRenderHint(QPainter::Antialiasing);
    // Only coverage matters here, because Glow recolours the mask.
    m.fillPath(shape, Qt::black);
    return mask;
}

void PaintShadowAndGlow(QPainter& p, const QSize& size, const QPainterPath& shape, Look look, const QColor& glow) {
    // The shadow is the shape moved 4 units down and blurred with radius 4. It is painted before
    // the body, so only the part below and around the plate shows.
    const QImage mask = ShapeMask(size, shape.translated(0, 4));
    p.drawImage(0, 0, Glow(mask, QColor(0, 0, 0, 200), 4, 1.0));
    if (look == Look::Hover) p.drawImage(0, 0, Glow(ShapeMask(size, shape), glow, 5, 2.2));
}

void PaintCaption(QPainter& p, const QPainterPath& caption, const QColor& ink, const QColor& highlight) {
    // The highlight sits one unit below the ink, so it shows as a light lower edge on each letter.
    p.fillPath(caption.translated(0, 1), highlight);
    p.fillPath(caption, ink);
}

}  // namespace

QImage DrawGoldPlate(const QString& caption, Look look) {
    const QSize size(253, 91);
    QImage image = Canvas(size.width(), size.height());
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double light = LightOf(look);
    const QRectF outer(9, 9, 235, 60);
    const QPainterPath shape = PlateShape(outer, 22);
    PaintShadowAndGlow(p, size, shape, look, QColor(255, 196, 96));

    p.setPen(QPen(QColor(52, 22, 6), 2));
    p.setBrush(GoldGradient(outer.top(), outer.bottom(), light));
    p.drawPath(shape);
    // the sunken field inside the rim, lit from below
    const QRectF inner = outer.adjusted(9, 6, -9, -6);
    // inner works out to (18, 15, 217, 48), and its smaller point of 16 keeps the field's ends
    // inside the rim.
    const QPainterPath field = PlateShape(inner, 16);
    QLinearGradient sunk(0, inner.top(), 0, inner.bottom());
    sunk.setColorAt(0, Scaled(QColor(150, 98, 30), light));
    sunk.setColorAt(0.5, Scaled(QColor(214, 162, 70), light));
    sunk.setColorAt(1, Scaled(QColor(250, 222, 146), light));
    p.setPen(QPen(Scaled(QColor(96, 56, 12), light), 1.2));
    p.setBrush(sunk);
    p.drawPath(field);
    p.setPen(QPen(QColor(255, 246, 210, look == Look::Pressed ? 60 : 150), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(PlateShape(outer.adjusted(2, 2, -2, -2), 20));

    const double sink = look == Look::Pressed ? 1 : 0;
    const QPainterPath text =
        CenteredText(SerifBold(25, 3), caption, outer.center().x(), outer.center().y() + 9 + sink);
    // Hover brightens the dark ink by 1.1, and the light highlight under it is the same for every
    // look.
    PaintCaption(p, text, Scaled(QColor(78, 20, 8), look == Look::Hover ? 1.1 : 1.0), QColor(255, 240, 200, 150));
    p.end();
    return image;
}

QImage DrawIKnowPlate(Look look) {
    const QSize size(173, 75);
    QImage image = Canvas(size.width(), size.height());
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double light = LightOf(look);
    // The plate is a rounded rectangle rather than PlateShape, and its hover glow is pink-tinted.
    const QRectF outer(10, 9, 153, 50);
    QPainterPath shape;
    shape.addRoundedRect(outer, 10, 10);
    PaintShadowAndGlow(p, size, shape, look, QColor(255, 120, 160));

    QLinearGradient body(0, outer.top(), 0, outer.bottom());
    body.setColorAt(0, Scaled(QColor(150, 48, 62), light));
    body.setColorAt(0.45, Scaled(QColor(104, 24, 38), light));
    body.setColorAt(1, Scaled(QColor(58, 8, 18), light));
    p.setPen(QPen(QBrush(GoldGradient(outer.top(), outer.bottom(), light)), 2.4));
    p.setBrush(body);
    p.drawPath(shape);
    p.setPen(QPen(QColor(255, 200, 210, look == Look::Pressed ? 40 : 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outer.adjusted(3.5, 3.5, -3.5, -3.5), 7, 7);

    const double sink = look == Look::Pressed ? 1 : 0;
    const QPainterPath text =
        CenteredText(SerifBold(22, 1), QStringLiteral("I Know"), outer.center().x(), outer.center().y() + 8 + sink);
    // A dark shadow 1.5 units below comes first. The caption is then filled with a gradient
    // spanning its own ink bounds, dimmer when pressed and brighter otherwise.
    p.fillPath(text.translated(0, 1.5), QColor(20, 2, 6, 200));
    const QRectF tb = text.boundingRect();
    p.fillPath(text, GoldGradient(tb.top(), tb.bottom(), look == Look::Pressed ? 0.85 : 1.2));
    p.end();
    return image;
}

}  // namespace artwork
