/*
 * Low-level drawing helpers shared by the painters. A process-wide scale set by SetScale decides
 * how many pixels Canvas gives each unit. Blur reads the picture's device pixel ratio, so its
 * radius follows the same scale. Glow builds on Blur by tinting a shape's coverage, blurring it
 * and stacking copies for strength. Rng gives SplitMix64 numbers from a seed, and SerifBold builds
 * its fonts from the family that LoadFonts stored.
 */
#include "art_kit.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace artwork {

std::uint64_t Rng::Next() {
    // Advances the state by a fixed step, then mixes a copy with xor-shifts and multiplies. The
    // state itself only moves by the step, so equal seeds give equal sequences.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Rng::Unit() {
    // Keeps the top 53 bits, which a double holds exactly, and scales them by 2^-53, so the result
    // runs from 0 up to just below 1.
    return static_cast<double>(Next() >> 11) * 0x1.0p-53;
}

double Rng::Range(double lo, double hi) {
    // For example, Range(3, 12) gives values from 3 up to, but not including, 12 before rounding.
    return lo + (hi - lo) * Unit();
}

namespace {
// Read by Canvas and Scale. SetScale keeps it at 1 or more.
int g_scale = 1;

// A transparent picture of the same pixels and scale as `like`.
QImage CanvasLike(const QImage& like) {
    QImage image(like.size(), QImage::Format_ARGB32_Premultiplied);
    // Copying the ratio keeps painter coordinates in the same units as like, so a mask and its
    // glow line up.
    image.setDevicePixelRatio(like.devicePixelRatio());
    image.fill(Qt::transparent);
    return image;
}
}  // namespace

void SetScale(int scale) {
    g_scale = std::max(1, scale);
}
int Scale() {
    return g_scale;
}

QImage Canvas(int width, int height) {
    QImage image(width * g_scale, height * g_scale, QImage::Format_ARGB32_Premultiplied);
    // The device pixel ratio lets painters draw in 1x units. Canvas(16, 16) at scale 2 is 32x32
    // pixels, and a painter's point (12, 12) lands on pixel (24, 24).
    image.setDevicePixelRatio(g_scale);
    image.fill(Qt::transparent);
    return image;
}

namespace {

// One box pass along a line of `count` pixels, `stride` words apart.
void BoxLine(QRgb* line, int count, int stride, int radius, std::vector<int>& sums) {
    const int window = 2 * radius + 1;
    // Holds prefix sums per channel, four ints per pixel plus a leading zero entry, so each window
    // sum is one subtraction. The caller's vector is reused from line to line.
    sums.assign(4 * (count + 1), 0);
    for (int i = 0; i < count; ++i) {
        const QRgb p = line[i * stride];
        const int channels[4] = {qAlpha(p), qRed(p), qGreen(p), qBlue(p)};
        for (int c = 0; c < 4; ++c) sums[4 * (i + 1) + c] = sums[4 * i + c] + channels[c];
    }
    for (int i = 0; i < count; ++i) {
        // Near either end the window is cut to the line, but the divisor stays the full window, so
        // edge pixels average in zeros and fade. With radius 2 at i = 0, pixels 0 to 2 are summed
        // and divided by 5.
        const int lo = std::max(0, i - radius);
        const int hi = std::min(count, i + radius + 1);
        int v[4];
        for (int c = 0; c < 4; ++c) v[c] = (sums[4 * hi + c] - sums[4 * lo + c]) / window;
        // Averages of premultiplied pixels stay premultiplied: each colour sum is at most the
        // alpha sum, and the same floor division keeps that order.
        line[i * stride] = qRgba(v[1], v[2], v[3], v[0]);
    }
}

}  // namespace

void Blur(QImage& image, int radius) {
    // The radius is in the picture's units: a picture drawn at twice the scale blurs twice as far.
    radius = static_cast<int>(std::lround(radius * image.devicePixelRatio()));
    if (radius <= 0) return;
    // BoxLine treats the raw words as premultiplied ARGB, so any other format is converted first.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<int> sums;
    const int w = image.width();
    const int h = image.height();
    // Rows can be padded, so each row step is bytesPerLine counted in 32-bit words, not the width.
    const int stride = static_cast<int>(image.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    // Each pass blurs every row and then every column in place, and three passes stack three
    // boxes.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) BoxLine(bits + y * stride, w, 1, radius, sums);
        for (int x = 0; x < w; ++x) BoxLine(bits + x, h, stride, radius, sums);
    }
}

QImage Glow(const QImage& shape, const QColor& color, int radius, double strength) {
    QImage glow = CanvasLike(shape);
    {
        QPainter p(&glow);
        p.drawImage(0, 0, shape);
        // SourceIn keeps the colour only where the drawn shape has coverage, with that coverage as
        // alpha.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(glow.rect(), color);
    }
    Blur(glow, radius);
    if (strength != 1.0) {
        QImage boosted = CanvasLike(shape);
        QPainter p(&boosted);
        // Strength is spent in whole layers. A strength of 2.2 draws the blur at opacity 1, 1,
        // then about 0.2, and 1.6 draws 1 then 0.6.
        for (double left = strength; left > 0; left -= 1.0) {
            p.setOpacity(std::min(1.0, left));
            p.drawImage(0, 0, glow);
        }
        p.end();
        return boosted;
    }
    return glow;
}

QColor Scaled(const QColor& c, double light) {
    // Each channel is scaled, rounded and clamped, and alpha is kept: 240 * 1.15 = 276 becomes
    // 255.
    auto ch = [light](int v) { return std::clamp(static_cast<int>(std::lround(v * light)), 0, 255); };
    return QColor(ch(c.red()), ch(c.green()), ch(c.blue()), c.alpha());
}

QLinearGradient GoldGradient(double top, double bottom, double light) {
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0.00, Scaled(QColor(255, 244, 196), light));
    g.setColorAt(0.18, Scaled(QColor(240, 196, 96), light));
    g.setColorAt(0.48, Scaled(QColor(176, 118, 34), light));
    g.setColorAt(0.56, Scaled(QColor(150, 96, 24), light));
    g.setColorAt(0.80, Scaled(QColor(232, 184, 88), light));
    g.setColorAt(1.00, Scaled(QColor(110, 66, 14), light));
    return g;
}

namespace {
QString g_serif;

QString FamilyOf(const char* file) {
    const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(file));
    // Returns empty on a failed load or a font with no family, which makes LoadFonts return false.
    if (id < 0) return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}
}  // namespace

bool LoadFonts() {
    g_serif = FamilyOf("/usr/share/fonts/truetype/noto/NotoSerif-Bold.ttf");
    return !g_serif.isEmpty();
}

static QFont MakeFont(const QString& family, double pixelSize, double letterSpacing) {
    QFont f(family);
    // The size is rounded to whole pixels, and hinting is turned off so outlines are not snapped
    // to the pixel grid.
    f.setPixelSize(static_cast<int>(std::lround(pixelSize)));
    f.setBold(true);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QFont SerifBold(double pixelSize, double letterSpacing) {
    return MakeFont(g_serif, pixelSize, letterSpacing);
}

QPainterPath CenteredText(const QFont& font, const QString& text, double cx, double baseline) {
    QPainterPath path;
    // The text is laid out at the origin, so y 0 is its baseline. Centring uses the ink bounds
    // rather than the advance width, and only the horizontal centre is moved.
    path.addText(0, 0, font, text);
    const QRectF box = path.boundingRect();
    path.translate(cx - box.center().x(), baseline);
    return path;
}

}  // namespace artwork
