#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <cstdint>

// Helpers shared by the artwork painters: a seeded random source, blur and glow, the gold
// gradient, and the font (loaded from its file so every run draws the same glyphs).
namespace artwork {

// SplitMix64: the same numbers on every machine, unlike the standard distributions.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    double Unit();                       // [0, 1)
    double Range(double lo, double hi);  // [lo, hi)
private:
    std::uint64_t state_;
};

// The scale pictures are drawn at: 2 for the HiDPI variants. Painters keep drawing in units of
// the final 1x picture; Canvas makes the pixels.
void SetScale(int scale);
int Scale();

QImage Canvas(int width, int height);  // transparent, premultiplied ARGB, at Scale() pixels per unit

// Three box passes each way: close enough to a Gaussian of sigma ~ radius.
void Blur(QImage& image, int radius);

// A soft halo of `color` around the opaque parts of `shape` (same size as the result).
QImage Glow(const QImage& shape, const QColor& color, int radius, double strength);

// Vertical metal gradient over [top, bottom]; `light` > 1 brightens, < 1 darkens.
QLinearGradient GoldGradient(double top, double bottom, double light = 1.0);

QColor Scaled(const QColor& c, double light);

// The serif display face from the system's Noto Serif Bold file; false when it is missing.
bool LoadFonts();
QFont SerifBold(double pixelSize, double letterSpacing = 0);

// Text as a path centred on (cx, baseline).
QPainterPath CenteredText(const QFont& font, const QString& text, double cx, double baseline);

}  // namespace artwork
