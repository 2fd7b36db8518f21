#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <cstdint>

// Helpers shared by the artwork painters: the colour scheme, a seeded random source,
// blur and glow, and the fonts (loaded from their files so every run draws the same glyphs).
namespace artwork {

namespace ink {
inline const QColor kNight{18, 4, 8};
inline const QColor kWine{59, 10, 16};
inline const QColor kCrimson{122, 20, 25};
inline const QColor kEmber{214, 92, 36};
inline const QColor kGoldDeep{110, 70, 18};
inline const QColor kGold{201, 151, 47};
inline const QColor kGoldLight{246, 218, 142};
inline const QColor kParchment{236, 220, 178};
inline const QColor kMaroon{94, 24, 34};
}  // namespace ink

// SplitMix64: the same numbers on every machine, unlike the standard distributions.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    double Unit();                          // [0, 1)
    double Range(double lo, double hi);     // [lo, hi)
private:
    std::uint64_t state_;
};

QImage Canvas(int width, int height);  // transparent, premultiplied ARGB

// Three box passes each way: close enough to a Gaussian of sigma ~ radius.
void Blur(QImage& image, int radius);

// A soft halo of `color` around the opaque parts of `shape` (same size as the result).
QImage Glow(const QImage& shape, const QColor& color, int radius, double strength);

// Vertical metal gradient over [top, bottom]; `light` > 1 brightens, < 1 darkens.
QLinearGradient GoldGradient(double top, double bottom, double light = 1.0);

QColor Scaled(const QColor& c, double light);

// Serif display faces from the system's Noto and DejaVu files; false when a file is missing.
bool LoadFonts();
QFont SerifBold(double pixelSize, double letterSpacing = 0);
QFont SansBold(double pixelSize, double letterSpacing = 0);

// Text as a path centred on (cx, baseline).
QPainterPath CenteredText(const QFont& font, const QString& text, double cx, double baseline);

}  // namespace artwork
