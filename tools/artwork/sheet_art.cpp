/*
 * Paints the background sheet and a game icon with QPainter. DrawBackgroundSheet clips to
 * BodyOutline and paints the scene back to front: sky, clouds, dragon, mountains, castle, console,
 * embers, progress track and logo. It then paints the frame, crest and sword without the clip, so
 * each layer covers the ones before it. PaintClouds, PaintMountains and PaintEmbers share one Rng
 * built from a fixed seed, in that order, so changing the number or order of draws in one of them
 * reshapes everything drawn after. DrawGameIcon reuses PaintCrest on its own, scaled into a
 * square.
 */
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

#include "art_kit.h"
#include "artwork.h"

// The background sheet: a dusk landscape under a burning sky, a castle on a crag, a dragon,
// the "Orvandel Online" logo, a greatsword planted across the left edge, and the lower console
// that carries the progress track, the status line and the big button.
namespace artwork {
namespace {

// The sheet is larger than the body. kLeft leaves a 213-pixel margin on the left, where the
// sword's crossguard reaches out to x 168, and rows below kBottom 558 lie outside the outline and
// take no scene painting.
constexpr int kW = 1357;
constexpr int kH = 719;
constexpr double kLeft = 213, kRight = 1357, kTop = 10, kBottom = 558;
// Horizontal centre of the body, 785; the sun, logo, crest and icon are laid out around it.
constexpr double kCentreX = (kLeft + kRight) / 2;

// Closed outline of the body: a rectangle from (213,10) to (1357,558) with 16-pixel diagonal
// corners. Its top edge bulges up to y 0 between x 693 and 877 to hold the crest.
QPainterPath BodyOutline() {
    const double c = 16;  // cut corners
    QPainterPath p;
    p.moveTo(kLeft + c, kTop);
    // the crest that carries the emblem rises above the top edge
    p.lineTo(kCentreX - 92, kTop);
    // Both cubics meet at (785,0) with horizontal control points, so the crest's peak has no
    // corner.
    p.cubicTo(kCentreX - 60, kTop, kCentreX - 40, 0, kCentreX, 0);
    p.cubicTo(kCentreX + 40, 0, kCentreX + 60, kTop, kCentreX + 92, kTop);
    p.lineTo(kRight - c, kTop);
    p.lineTo(kRight, kTop + c);
    p.lineTo(kRight, kBottom - c);
    p.lineTo(kRight - c, kBottom);
    p.lineTo(kLeft + c, kBottom);
    p.lineTo(kLeft, kBottom - c);
    p.lineTo(kLeft, kTop + c);
    p.closeSubpath();
    return p;
}

void PaintSky(QPainter& p) {
    // Rows above the gradient's start at y 10, inside the crest, take the first stop through the
    // default pad spread.
    QLinearGradient sky(0, kTop, 0, 360);
    sky.setColorAt(0.0, QColor(16, 3, 8));
    sky.setColorAt(0.35, QColor(46, 8, 16));
    sky.setColorAt(0.7, QColor(112, 26, 22));
    sky.setColorAt(1.0, QColor(196, 84, 34));
    p.fillRect(QRectF(kLeft, 0, kRight - kLeft, 360), sky);

    // the low sun behind the logo
    QRadialGradient sun(kCentreX, 300, 420);
    sun.setColorAt(0.0, QColor(255, 214, 140, 230));
    sun.setColorAt(0.12, QColor(246, 150, 70, 170));
    sun.setColorAt(0.4, QColor(180, 50, 30, 70));
    sun.setColorAt(1.0, QColor(120, 20, 20, 0));
    // The rectangle ends at y 380, cutting off the lower part of the glow; the mountains and
    // console paint over that region later.
    p.fillRect(QRectF(kLeft, 0, kRight - kLeft, 380), sun);
}

void PaintClouds(QPainter& p, Rng& rng) {
    // Each cloud takes five draws in a fixed order: y, x, width, height, alpha.
    for (int i = 0; i < 46; ++i) {
        const double y = rng.Range(40, 250);
        const double x = rng.Range(kLeft - 80, kRight);
        const double w = rng.Range(160, 420);
        const double h = rng.Range(8, 22);
        // Sets the red channel from height: a cloud at y 40 gets red 40, one at y 250 gets about
        // 94.
        const double warm = 1.0 - (y - 40) / 230.0;
        QRadialGradient g(x + w / 2, y, w / 2);
        g.setColorAt(0, QColor(40 + int(60 * (1 - warm)), 8, 14, int(rng.Range(60, 120))));
        g.setColorAt(1, QColor(40, 8, 14, 0));
        p.save();
        p.translate(x + w / 2, y);
        // Squashes the square that holds the circular gradient about the cloud's centre. Width 300
        // and height 15 give a factor of 0.1, so the 300-pixel square becomes a 300 by 30 ellipse
        // centred at (x+150, y).
        p.scale(1.0, h / (w / 2));
        p.translate(-(x + w / 2), -y);
        p.fillRect(QRectF(x, y - w / 2, w, w), g);
        p.restore();
    }
}

// A mountain line by midpoint displacement, closed down to the bottom of the sheet.
QPainterPath Ridge(Rng& rng, double base, double amplitude, double roughness) {
    const int n = 256;
    std::vector<double> h(n + 1, 0.0);
    // Endpoints come first. Each pass then sets every unset midpoint from its two neighbours plus
    // noise, so 256 segments take 8 passes and 257 draws per ridge.
    h[0] = rng.Range(-1, 1);
    h[n] = rng.Range(-1, 1);
    double scale = 1.0;
    for (int step = n; step > 1; step /= 2) {
        for (int i = step / 2; i < n; i += step) {
            h[i] = (h[i - step / 2] + h[i + step / 2]) / 2 + rng.Range(-scale, scale);
        }
        // Noise shrinks by roughness on each pass (at 0.56: ±1, ±0.56, ±0.31 and so on), so the
        // first passes set the large shapes.
        scale *= roughness;
    }
    QPainterPath path;
    path.moveTo(kLeft - 60, kH);
    for (int i = 0; i <= n; ++i) {
        // x runs 60 pixels past each body edge, so the clip hides the ridge's ends. A height of
        // 1.0 lifts the line amplitude pixels above base.
        const double x = kLeft - 60 + (kRight - kLeft + 120) * i / n;
        path.lineTo(x, base - amplitude * h[i]);
    }
    path.lineTo(kRight + 60, kH);
    path.closeSubpath();
    return path;
}

void PaintMountains(QPainter& p, Rng& rng) {
    struct Layer {
        double base, amplitude, roughness;
        QColor top, bottom;
    } layers[] = {
        {256, 72, 0.56, QColor(128, 40, 38), QColor(92, 24, 26)},
        {298, 52, 0.55, QColor(74, 18, 22), QColor(48, 10, 14)},
        {332, 32, 0.6, QColor(38, 8, 12), QColor(22, 4, 8)},
    };
    // Layers go from farthest to nearest: each lower, darker range is painted over the ones before
    // it.
    for (const Layer& l : layers) {
        // The gradient spans from base minus amplitude to 60 below base; peaks above that range
        // take the top colour through pad spread.
        QLinearGradient g(0, l.base - l.amplitude, 0, l.base + 60);
        g.setColorAt(0, l.top);
        g.setColorAt(1, l.bottom);
        p.fillPath(Ridge(rng, l.base, l.amplitude, l.roughness), g);
        // mist that settles in the valleys of each range
        QLinearGradient mist(0, l.base - 10, 0, l.base + 30);
        mist.setColorAt(0, QColor(170, 60, 40, 0));
        mist.setColorAt(1, QColor(170, 60, 40, 40));
        p.fillRect(QRectF(kLeft, l.base - 10, kRight - kLeft, 40), mist);
    }
}

void PaintCastle(QPainter& p) {
    const QColor stone(20, 5, 9);
    QPainterPath crag;
    // The crag spans x 1040 to 1330 and rises from y 340 to about 244, so tower rectangles that
    // end at y 250 sink into it.
    crag.moveTo(1040, 340);
    crag.cubicTo(1070, 300, 1090, 262, 1120, 250);
    crag.lineTo(1250, 244);
    crag.cubicTo(1280, 262, 1300, 300, 1330, 340);
    crag.closeSubpath();
    p.fillPath(crag, stone);

    struct Tower {
        double x, width, top, roof;
    } towers[] = {
        {1128, 26, 184, 40}, {1160, 44, 150, 62}, {1210, 30, 176, 46}, {1246, 18, 200, 30}, {1102, 16, 212, 26},
    };
    QPainterPath keep;
    keep.addRect(1120, 214, 140, 40);  // curtain wall
    for (const Tower& t : towers) {
        keep.addRect(t.x, t.top, t.width, 250 - t.top);
        QPainterPath roof;
        roof.moveTo(t.x - 4, t.top);
        roof.lineTo(t.x + t.width / 2, t.top - t.roof);
        roof.lineTo(t.x + t.width + 4, t.top);
        // Each roof overhangs its tower by 4 pixels on both sides.
        roof.closeSubpath();
        keep.addPath(roof);
    }
    // battlements on the wall
    for (double x = 1120; x < 1258; x += 10) keep.addRect(x, 208, 6, 6);
    // simplified merges the overlapping rectangles and triangles into one winding-filled outline.
    // Without it, the path's default odd-even fill would leave holes where towers, roofs, wall and
    // merlons overlap.
    p.fillPath(keep.simplified(), stone);

    // a few lit windows
    const QPointF lights[] = {{1140, 204}, {1180, 178}, {1182, 206}, {1220, 198},
                              {1252, 222}, {1108, 228}, {1168, 232}};
    for (const QPointF& l : lights) {
        QRadialGradient halo(l, 9);
        halo.setColorAt(0, QColor(255, 190, 90, 150));
        halo.setColorAt(1, QColor(255, 140, 40, 0));
        p.fillRect(QRectF(l.x() - 9, l.y() - 9, 18, 18), halo);
        p.fillRect(QRectF(l.x() - 1.5, l.y() - 3, 3, 6), QColor(255, 206, 120));
    }
    // a banner on the highest roof
    QPainterPath flag;
    // The flag flies from x 1182, the roof apex of the 44-wide tower: 1160+44/2, and 150-62 = 88.
    flag.moveTo(1182, 88);
    flag.lineTo(1182, 70);
    flag.cubicTo(1194, 66, 1200, 76, 1212, 72);
    flag.lineTo(1206, 79);
    flag.lineTo(1212, 86);
    flag.cubicTo(1200, 90, 1194, 80, 1182, 84);
    p.fillPath(flag, QColor(150, 22, 26));
    p.setPen(QPen(stone, 1.5));
    p.drawLine(QPointF(1182, 70), QPointF(1182, 92));
}

// Closed wing from the root (sx,sy) to the tip (sx+span, sy-lift): a cubic leading edge, then four
// quadratic scallops back to a point 14 left of and 4 below the root.
QPainterPath WingPath(double sx, double sy, double span, double lift) {
    QPainterPath w;
    const QPointF root(sx, sy), rootBack(sx - 14, sy + 4);
    const QPointF tip(sx + span, sy - lift);
    w.moveTo(root);
    w.cubicTo(sx + span * 0.3, sy - lift * 0.9, sx + span * 0.7, tip.y() - 6, tip.x(), tip.y());
    // the trailing edge: finger tips pushed out, the membrane between them sagging in
    QPointF prev = tip;
    for (int i = 1; i <= 4; ++i) {
        const double t = i / 4.0;
        const QPointF base = tip + (rootBack - tip) * t;
        // Intermediate points drop by 0.14 of lift below the straight tip-to-root line. The fourth
        // point is exactly rootBack, so the outline closes without a gap.
        const QPointF next = i < 4 ? base + QPointF(0, lift * 0.14) : rootBack;
        // Each control point is pushed right by 0.06 of span and up by 0.2 of lift; for span 96
        // and lift 78 that is 5.76 right and 15.6 up.
        const QPointF mid = (prev + next) / 2 + QPointF(span * 0.06, -lift * 0.2);
        w.quadTo(mid, next);
        prev = next;
    }
    w.closeSubpath();
    return w;
}

void PaintDragon(QPainter& p) {
    const QColor body(26, 6, 10, 235);
    p.save();
    // Path coordinates put the head near x -90 and the tail tip at 156. After the mirror and the
    // 0.9 scale, the head lands near x 521 and the tail tip near 300.
    p.translate(440, 112);
    p.scale(0.9, 0.9);
    p.scale(-1.0, 1.0);  // flying toward the left
    QPainterPath d;
    // body and tail
    d.moveTo(-40, 4);
    d.cubicTo(-10, -6, 20, -6, 44, 0);
    d.cubicTo(60, 4, 80, 16, 110, 12);
    d.cubicTo(130, 10, 140, 0, 156, -6);
    d.lineTo(150, 2);
    d.cubicTo(134, 16, 112, 24, 84, 20);
    d.cubicTo(60, 16, 40, 12, 20, 10);
    d.cubicTo(0, 10, -20, 12, -40, 10);
    // neck and head
    d.cubicTo(-52, 10, -64, 0, -72, -8);
    d.lineTo(-88, -10);
    d.lineTo(-94, -4);
    d.lineTo(-82, -2);
    d.cubicTo(-70, 4, -56, 8, -40, 4);
    d.closeSubpath();
    // horns
    QPainterPath horn;
    horn.moveTo(-76, -8);
    horn.lineTo(-70, -20);
    horn.lineTo(-72, -8);
    horn.closeSubpath();
    d.addPath(horn);
    const QPainterPath nearWing = WingPath(-6, 0, 96, 78);
    const QPainterPath farWing = WingPath(6, 2, 70, 40);
    // the sunset catches the edges, so the beast stands out from the dark sky
    const QPen rim(QColor(190, 70, 40, 150), 1.6);
    // Each rim is stroked before its fill, so the fill covers the inner half of the 1.6-pixel pen
    // and 0.8 pixels show outside. The far wing goes first so the body and near wing cover it.
    p.strokePath(farWing, rim);
    p.fillPath(farWing, QColor(34, 8, 12, 235));
    p.strokePath(d, rim);
    p.strokePath(nearWing, rim);
    p.fillPath(d, body);
    p.fillPath(nearWing, body);
    p.restore();
}

void PaintConsole(QPainter& p) {
    // the ground darkens into the console that carries the controls
    QLinearGradient ground(0, 320, 0, kBottom);
    ground.setColorAt(0.0, QColor(24, 5, 9, 0));
    // Over the 238 rows from 320 to kBottom, the 0.16 stop falls near y 358, so the ground is
    // almost opaque from there down.
    ground.setColorAt(0.16, QColor(24, 5, 9, 235));
    ground.setColorAt(0.5, QColor(20, 5, 8));
    ground.setColorAt(1.0, QColor(12, 3, 5));
    p.fillRect(QRectF(kLeft, 320, kRight - kLeft, kBottom - 320), ground);

    // a warm pool of light behind the big button
    QRadialGradient pool(781, 442, 260);
    pool.setColorAt(0, QColor(120, 30, 22, 150));
    pool.setColorAt(0.5, QColor(80, 16, 18, 70));
    pool.setColorAt(1, QColor(40, 8, 10, 0));
    p.fillRect(QRectF(kLeft, 330, kRight - kLeft, kBottom - 330), pool);
}

void PaintEmbers(QPainter& p, Rng& rng) {
    // Each of the 150 embers takes four draws in order: x, height, radius, alpha.
    for (int i = 0; i < 150; ++i) {
        const double x = rng.Range(kLeft + 10, kRight - 10);
        // A draw of 0 gives y 560 and a draw of 1 gives y 140. The 0.7 power lifts middle draws:
        // 0.5 gives about 0.616 and y about 301, against 350 for a straight mapping.
        const double y = 560 - std::pow(rng.Unit(), 0.7) * 420;
        const double r = rng.Range(0.6, 2.0);
        const int a = int(rng.Range(70, 220));
        QRadialGradient halo(x, y, r * 4);
        halo.setColorAt(0, QColor(255, 150, 60, a / 2));
        halo.setColorAt(1, QColor(255, 90, 30, 0));
        p.fillRect(QRectF(x - r * 4, y - r * 4, r * 8, r * 8), halo);
        p.setBrush(QColor(255, 210, 130, a));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(x, y), r * 0.6, r * 0.6);
    }
}

void PaintProgressTrack(QPainter& p) {
    // The groove spans x 303 to 1299 and y 357 to 373. It gets a gold rounded rim 3 pixels
    // outside, then a dark 1-pixel border.
    const QRectF track(303, 357, 996, 16);
    // gold rim around the groove
    p.setPen(Qt::NoPen);
    p.setBrush(GoldGradient(track.top() - 3, track.bottom() + 3, 0.8));
    p.drawRoundedRect(track.adjusted(-3, -3, 3, 3), 3, 3);
    p.setBrush(QColor(30, 8, 6));
    p.drawRect(track.adjusted(-1, -1, 1, 1));
    // the empty groove: deep inside, a lighter line where the two bars meet
    QLinearGradient groove(0, track.top(), 0, track.bottom());
    groove.setColorAt(0, QColor(6, 1, 2));
    groove.setColorAt(1, QColor(22, 6, 8));
    p.fillRect(track, groove);
    p.fillRect(QRectF(303, 369, 996, 1), QColor(58, 20, 16));
    // small end caps
    for (double x : {296.0, 1306.0}) {
        QPainterPath gem;
        gem.moveTo(x - 5, 365);
        gem.lineTo(x, 358);
        gem.lineTo(x + 5, 365);
        gem.lineTo(x, 372);
        gem.closeSubpath();
        p.fillPath(gem, GoldGradient(358, 372, 1.1));
    }
}

void PaintLogo(QPainter& p) {
    const QFont big = SerifBold(88, 5);
    const QFont small = SerifBold(27, 14);
    const QPainterPath title = CenteredText(big, QStringLiteral("ORVANDEL"), kCentreX, 196);
    const QPainterPath subtitle = CenteredText(small, QStringLiteral("ONLINE"), kCentreX + 7, 244);

    // dark halo so the letters stand off the sky
    QImage shape = Canvas(kW, kH);
    {
        QPainter s(&shape);
        s.setRenderHint(QPainter::Antialiasing);
        s.fillPath(title, Qt::black);
        s.fillPath(subtitle, Qt::black);
        s.setPen(QPen(Qt::black, 8));
        s.drawPath(title);
    }
    p.drawImage(0, 0, Glow(shape, QColor(20, 2, 4), 10, 1.6));

    const QPen outline(QColor(46, 14, 6), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The outline is stroked before the fill, so 1.75 pixels of the 3.5-pixel pen show outside the
    // letters.
    p.strokePath(title, outline);
    p.strokePath(subtitle, outline);
    const QRectF tb = title.boundingRect();
    p.fillPath(title, GoldGradient(tb.top(), tb.bottom(), 1.05));
    // a bright edge along the top of each letter
    p.save();
    p.setClipPath(title);
    // Shifted down 1.5 pixels, the 1.5-wide stroke covers 0.75 to 2.25 pixels below each original
    // edge. Along top edges that band lies inside the letters and survives the clip; along bottom
    // edges it lies outside and is cut.
    p.strokePath(title.translated(0, 1.5), QPen(QColor(255, 250, 220, 160), 1.5));
    p.restore();
    const QRectF sb = subtitle.boundingRect();
    p.fillPath(subtitle, GoldGradient(sb.top(), sb.bottom(), 1.15));

    // rules with diamonds on both sides of ONLINE
    for (int side : {-1, 1}) {
        // Each rule fades from a diamond 24 pixels beyond ONLINE's edge out to the title's edge.
        // min and abs keep the rectangle's width positive on the left side, where outer is smaller
        // than inner.
        const double inner = kCentreX + side * (sb.width() / 2 + 24);
        const double outer = kCentreX + side * (tb.width() / 2);
        QLinearGradient rule(inner, 0, outer, 0);
        rule.setColorAt(0, QColor(240, 200, 110));
        rule.setColorAt(1, QColor(240, 200, 110, 0));
        p.fillRect(QRectF(std::min(inner, outer), 233, std::abs(outer - inner), 2), rule);
        QPainterPath diamond;
        diamond.moveTo(inner, 227);
        diamond.lineTo(inner + 6, 234);
        diamond.lineTo(inner, 241);
        diamond.lineTo(inner - 6, 234);
        diamond.closeSubpath();
        p.fillPath(diamond, GoldGradient(227, 241, 1.1));
    }
}

void PaintCrest(QPainter& p) {
    // the emblem in the crest over the logo: a gold shield with a ruby
    QPainterPath shield;
    const double cx = kCentreX, top = 8;
    // The shield is 52 wide and 54 tall from y 8, inside the crest that peaks at y 0.
    shield.moveTo(cx - 26, top);
    shield.lineTo(cx + 26, top);
    shield.cubicTo(cx + 26, top + 30, cx + 14, top + 44, cx, top + 54);
    shield.cubicTo(cx - 14, top + 44, cx - 26, top + 30, cx - 26, top);
    shield.closeSubpath();
    p.setPen(QPen(QColor(40, 12, 4), 2));
    p.setBrush(GoldGradient(top, top + 54, 1.0));
    p.drawPath(shield);
    QPainterPath inner;
    inner.addPath(shield);
    // Scales about (785, 32), so the ruby is the shield's shape at 0.72 size, about 37 by 39
    // pixels, around a fixed point a little above the shield's centre.
    QTransform t;
    t.translate(cx, top + 24);
    t.scale(0.72, 0.72);
    t.translate(-cx, -(top + 24));
    QRadialGradient ruby(cx - 4, top + 18, 26);
    ruby.setColorAt(0, QColor(255, 120, 110));
    ruby.setColorAt(0.4, QColor(190, 20, 30));
    ruby.setColorAt(1, QColor(70, 4, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(ruby);
    p.drawPath(t.map(inner));
}

void PaintFrame(QPainter& p, const QPainterPath& outline) {
    // strokes centred on the outline, clipped to it: only their inner halves show
    p.save();
    p.setClipPath(outline);
    p.setBrush(Qt::NoBrush);
    // With the clip, only half of each pen width shows: 5 pixels dark, 3 gold and 0.6 highlight.
    p.setPen(QPen(QColor(30, 8, 4), 10, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(outline);
    p.setPen(QPen(QBrush(GoldGradient(0, kBottom, 1.0)), 6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(outline);
    p.setPen(QPen(QColor(255, 236, 180, 120), 1.2));
    p.drawPath(outline);
    p.restore();
    // a thin inner line, inset from the edge
    QPainterPath inset;
    // The inset line is a plain rectangle 9 pixels in; it follows neither the crest nor the cut
    // corners.
    inset.addRect(QRectF(kLeft + 9, kTop + 9, kRight - kLeft - 18, kBottom - kTop - 18));
    p.setPen(QPen(QColor(200, 150, 70, 90), 1));
    p.drawPath(inset);
    // corner ornaments
    const QPointF corners[] = {
        {kLeft + 9, kTop + 9}, {kRight - 9, kTop + 9}, {kLeft + 9, kBottom - 9}, {kRight - 9, kBottom - 9}};
    // One diamond is centred on each corner of the inset rectangle.
    for (const QPointF& c : corners) {
        QPainterPath d;
        d.moveTo(c.x(), c.y() - 6);
        d.lineTo(c.x() + 6, c.y());
        d.lineTo(c.x(), c.y() + 6);
        d.lineTo(c.x() - 6, c.y());
        d.closeSubpath();
        p.fillPath(d, GoldGradient(c.y() - 6, c.y() + 6, 1.1));
    }
}

void PaintSword(QPainter& p) {
    // The sword is painted after the clip is removed and over the frame. Its blade is 22 pixels
    // wide from y 134 and tapers to a point at 520.
    const double cx = 232;
    // blade
    QPainterPath blade;
    blade.moveTo(cx - 11, 134);
    blade.lineTo(cx + 11, 134);
    blade.lineTo(cx + 9, 470);
    blade.lineTo(cx, 520);
    blade.lineTo(cx - 9, 470);
    blade.closeSubpath();
    QLinearGradient steel(cx - 11, 0, cx + 11, 0);
    steel.setColorAt(0, QColor(120, 112, 108));
    steel.setColorAt(0.45, QColor(232, 226, 214));
    steel.setColorAt(0.55, QColor(150, 142, 136));
    steel.setColorAt(1, QColor(70, 64, 62));
    p.setPen(QPen(QColor(20, 8, 6), 2));
    p.setBrush(steel);
    p.drawPath(blade);
    p.setPen(QPen(QColor(90, 80, 76), 2));
    p.drawLine(QPointF(cx, 140), QPointF(cx, 440));  // fuller
    // a red glow running down the blade, as if it still held some fire
    QLinearGradient fire(0, 134, 0, 520);
    fire.setColorAt(0, QColor(255, 120, 50, 0));
    fire.setColorAt(0.7, QColor(255, 90, 40, 60));
    fire.setColorAt(1, QColor(255, 60, 30, 110));
    p.fillPath(blade, fire);

    // crossguard reaching past the frame
    QPainterPath guard;
    // The crossguard spans x 168 to 299, reaching past the body's left edge at 213.
    guard.moveTo(168, 124);
    guard.cubicTo(182, 112, 200, 120, 216, 118);
    guard.lineTo(248, 118);
    guard.cubicTo(264, 120, 284, 112, 299, 124);
    guard.cubicTo(286, 128, 270, 136, 248, 136);
    guard.lineTo(216, 136);
    guard.cubicTo(194, 136, 180, 128, 168, 124);
    guard.closeSubpath();
    p.setPen(QPen(QColor(36, 12, 4), 2));
    p.setBrush(GoldGradient(112, 136, 1.0));
    p.drawPath(guard);
    // grip and pommel
    QLinearGradient leather(cx - 7, 0, cx + 7, 0);
    leather.setColorAt(0, QColor(40, 12, 10));
    leather.setColorAt(0.5, QColor(110, 36, 28));
    leather.setColorAt(1, QColor(36, 10, 8));
    p.setBrush(leather);
    // The grip runs from y 62 down to 118, where the guard's top edge begins.
    p.drawRoundedRect(QRectF(cx - 7, 62, 14, 56), 3, 3);
    p.setPen(QPen(QColor(200, 150, 70, 150), 1));
    // Eight slanted wraps, one every 6 pixels from y 68 to 110, each dropping 3 pixels across the
    // grip.
    for (double y = 68; y < 116; y += 6) p.drawLine(QPointF(cx - 6, y), QPointF(cx + 6, y + 3));
    p.setPen(QPen(QColor(36, 12, 4), 2));
    p.setBrush(GoldGradient(34, 64, 1.0));
    // The pommel is drawn after the grip; its lower edge at 64 covers the grip's top at 62.
    p.drawEllipse(QPointF(cx, 50), 14, 14);
    QRadialGradient gem(cx - 3, 47, 9);
    gem.setColorAt(0, QColor(255, 130, 120));
    gem.setColorAt(0.5, QColor(180, 20, 30));
    gem.setColorAt(1, QColor(60, 4, 8));
    p.setPen(Qt::NoPen);
    p.setBrush(gem);
    p.drawEllipse(QPointF(cx, 50), 7, 7);
}

}  // namespace

QImage DrawGameIcon(int size) {
    QImage image = Canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The crest's shield with its outline (54 x 56 units) centred in a square of 60 units.
    p.scale(size / 60.0, size / 60.0);
    // With the pen's half width, the shield spans x 758 to 812 and y 7 to 63. Shifting by 30-785
    // and -5 moves it to 3 to 57 and 2 to 58. A size of 256 then scales each unit by about 4.27.
    p.translate(30 - kCentreX, -5);
    PaintCrest(p);
    return image;
}

QImage DrawBackgroundSheet() {
    QImage image = Canvas(kW, kH);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = BodyOutline();
    // Every random shape below depends on this seed and on the order in which the painting
    // functions draw from rng.
    Rng rng(0x0A7E5EEDull);

    p.save();
    p.setClipPath(outline);
    PaintSky(p);
    PaintClouds(p, rng);
    PaintDragon(p);
    PaintMountains(p, rng);
    PaintCastle(p);
    PaintConsole(p);
    PaintEmbers(p, rng);
    PaintProgressTrack(p);
    PaintLogo(p);
    p.restore();

    // The frame, crest and sword are drawn after restore so they sit on top of the scene; the
    // sword also reaches outside the clip.
    PaintFrame(p, outline);
    PaintCrest(p);
    PaintSword(p);
    // Finishes painting before the image leaves the function.
    p.end();
    return image;
}

}  // namespace artwork
