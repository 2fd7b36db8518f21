/*
 * Paints the small interface glyphs onto Canvas pictures at the current scale. The cross and dash
 * go through StrokeGlyph, which layers an optional glow, a dark outline and a stroke coloured by
 * Look. The chevron, browse square and check square likewise stack a dark stroke under a narrower
 * GoldGradient stroke. The agreement link fills SerifBold text, so it depends on the family that
 * LoadFonts found.
 */
#include <QPainter>

#include "art_kit.h"
#include "artwork.h"

// The small pictures: chevrons, the window's cross and dash, the browse square, the check
// squares and the red END USER AGREEMENT link.
namespace artwork {
namespace {

// Normal only breaks, so it takes the colour after the switch, as would any value with no case.
QColor GlyphInk(Look look) {
    switch (look) {
        case Look::Hover: return QColor(255, 246, 214);
        case Look::Pressed: return QColor(206, 112, 64);
        case Look::Normal: break;
    }
    return QColor(232, 200, 128);
}

// A stroked glyph with a dark outline, and a warm glow when hovered.
QImage StrokeGlyph(const QSize& size, const QPainterPath& glyph, Look look, double width) {
    QImage image = Canvas(size.width(), size.height());
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The glow source is stroked 2 units wider than the glyph, so the halo starts outside the
    // outline. Its black ink does not matter, because Glow recolours by coverage.
    if (look == Look::Hover) {
        QImage shape = Canvas(size.width(), size.height());
        QPainter s(&shape);
        s.setRenderHint(QPainter::Antialiasing);
        s.strokePath(glyph, QPen(Qt::black, width + 2, Qt::SolidLine, Qt::RoundCap));
        s.end();
        p.drawImage(0, 0, Glow(shape, QColor(255, 170, 70), 2, 1.6));
    }
    // The outline pen is 2 units wider than the ink pen and is drawn first, leaving a dark rim 1
    // unit wide on each side.
    p.strokePath(glyph, QPen(QColor(28, 6, 4, 230), width + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.strokePath(glyph, QPen(GlyphInk(look), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    return image;
}

}  // namespace

QImage DrawChevron(bool up) {
    QPainterPath v;
    // y grows downward, so up puts the tip near the top at 2.5 and the ends at 8.5, and down swaps
    // them.
    const double tip = up ? 2.5 : 8.5;
    const double ends = up ? 8.5 : 2.5;
    v.moveTo(3, ends);
    v.lineTo(9.5, tip);
    v.lineTo(16, ends);
    QImage image = Canvas(19, 11);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Miter joins keep the tip pointed. The gold stroke on top is 2 units narrower, so 1 unit of
    // dark shows either side.
    p.strokePath(v, QPen(QColor(30, 8, 4), 4.2, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    p.strokePath(v, QPen(QBrush(GoldGradient(1, 10, 1.15)), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    return image;
}

QImage DrawCross(Look look) {
    QPainterPath x;
    x.moveTo(4, 4);
    x.lineTo(12, 12);
    // moveTo starts a second subpath, so the two strokes form an X with no connecting line.
    x.moveTo(12, 4);
    x.lineTo(4, 12);
    return StrokeGlyph(QSize(16, 16), x, look, 2.2);
}

QImage DrawDash(Look look) {
    QPainterPath d;
    d.moveTo(3.5, 8);
    d.lineTo(12.5, 8);
    return StrokeGlyph(QSize(16, 16), d, look, 2.2);
}

QImage DrawBrowseSquare(Look look) {
    QImage image = Canvas(64, 64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // sits at the right end of the folder field, level with it
    const QRectF box(1, 19, 30, 26);
    // Hover brightens by 1.2 and pressed darkens to 0.7, and the same factor feeds the fill, the
    // gold rim and the dots.
    const double light = look == Look::Hover ? 1.2 : look == Look::Pressed ? 0.7 : 1.0;
    if (look == Look::Hover) {
        QImage shape = Canvas(64, 64);
        QPainter s(&shape);
        // The glow follows the plain rectangle, not its rounded corners.
        s.fillRect(box, Qt::black);
        s.end();
        p.drawImage(0, 0, Glow(shape, QColor(255, 180, 80), 3, 1.4));
    }
    QLinearGradient fill(0, box.top(), 0, box.bottom());
    fill.setColorAt(0, Scaled(QColor(96, 26, 26), light));
    fill.setColorAt(1, Scaled(QColor(40, 8, 10), light));
    p.setPen(QPen(QBrush(GoldGradient(box.top(), box.bottom(), light)), 2));
    p.setBrush(fill);
    p.drawRoundedRect(box, 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(Scaled(QColor(246, 214, 140), light));
    // The dots sit 2 units below the box centre, or 3 when pressed, and 6.5 apart. With the centre
    // at x 16 they fall at 9.5, 16 and 22.5.
    const double y = box.center().y() + (look == Look::Pressed ? 3 : 2);
    for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(box.center().x() + i * 6.5, y), 1.9, 1.9);
    return image;
}

QImage DrawAgreementLink() {
    QImage image = Canvas(238, 22);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath text;
    text.addText(2, 15, SerifBold(14, 1), QStringLiteral("END USER AGREEMENT"));
    // The shadow is the same path offset one unit down and right, and it is filled before the
    // text.
    p.fillPath(text.translated(1, 1), QColor(10, 0, 2, 220));
    QLinearGradient red(0, 4, 0, 16);
    red.setColorAt(0, QColor(255, 96, 76));
    red.setColorAt(1, QColor(206, 34, 30));
    p.fillPath(text, red);
    // The underline runs from x 2 to the right edge of the text's ink, so it tracks the caption's
    // length.
    const double right = text.boundingRect().right();
    p.fillRect(QRectF(2, 18, right - 2, 1.2), QColor(220, 50, 40, 200));
    return image;
}

QImage DrawCheckSquare(bool checked) {
    QImage image = Canvas(39, 31);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(7, 5, 22, 22);
    QLinearGradient well(0, box.top(), 0, box.bottom());
    well.setColorAt(0, QColor(8, 2, 3));
    well.setColorAt(1, QColor(44, 14, 14));
    // A 4-unit dark stroke under the 2-unit gold one leaves a 1-unit dark edge both outside and
    // inside the rim.
    p.setPen(QPen(QColor(20, 4, 2), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 3, 3);
    p.setPen(QPen(QBrush(GoldGradient(box.top(), box.bottom(), 1.0)), 2));
    p.setBrush(well);
    p.drawRoundedRect(box, 3, 3);
    if (checked) {
        QPainterPath tick;
        tick.moveTo(11, 15);
        tick.lineTo(17, 23);
        // The tick runs past the 22-unit box to the upper right, reaching (35, 2) on the 39x31
        // canvas.
        tick.cubicTo(21, 14, 27, 7, 35, 2);
        p.strokePath(tick, QPen(QColor(30, 6, 0, 230), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QLinearGradient orange(0, 2, 0, 23);
        orange.setColorAt(0, QColor(255, 200, 90));
        orange.setColorAt(1, QColor(240, 120, 20));
        p.strokePath(tick, QPen(QBrush(orange), 3.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    return image;
}

}  // namespace artwork
