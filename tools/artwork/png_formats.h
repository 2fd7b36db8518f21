#pragma once
#include <QImage>
#include <QString>

namespace artwork {

enum class PngKind {
    Rgba,     // 8-bit RGBA
    Rgb,      // 8-bit RGB, opaque
    Palette,  // up to 256 colours, with per-entry alpha where the image has any
};

// Up to 256 colours by median cut over the image's colours (alpha counted as a channel).
QImage ToPalette(const QImage& image);

// Writes `image` as a PNG of the given kind; false when the file cannot be written.
bool SavePng(const QImage& image, PngKind kind, const QString& path);

}  // namespace artwork
