#include <QPainter>
#include <algorithm>
#include <cmath>

#include "art_kit.h"
#include "artwork.h"

// The two progress bar images. They are stretched to the filled width, so the bright head
// drawn at the right end always marks where the bar stops.
namespace artwork {
namespace {

QColor Mix(const QColor& a, const QColor& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// Colour along the bar: the body ramps up, then the last `head` pixels burn bright.
QColor Along(int x, int width, int head, const QColor& start, const QColor& body, const QColor& hot,
             const QColor& core) {
    const int headStart = width - head;
    if (x < headStart) return Mix(start, body, double(x) / headStart);
    const double t = double(x - headStart) / head;
    return t < 0.75 ? Mix(body, hot, t / 0.75) : Mix(hot, core, (t - 0.75) / 0.25);
}

}  // namespace

QImage DrawDownloadBar() {
    const int w = 966, h = 12;
    QImage image(w, h, QImage::Format_RGB32);
    const double shade[h] = {1.45, 1.3, 1.15, 1.05, 1.0, 0.95, 0.9, 0.85, 0.8, 0.72, 0.62, 0.5};
    for (int x = 0; x < w; ++x) {
        const QColor c =
            Along(x, w, 56, QColor(78, 8, 14), QColor(170, 26, 26), QColor(255, 120, 50), QColor(255, 238, 190));
        for (int y = 0; y < h; ++y) image.setPixelColor(x, y, Scaled(c, shade[y]));
    }
    return image;
}

QImage DrawExtractBar() {
    const int w = 966, h = 3;
    QImage image(w, h, QImage::Format_RGB32);
    const double shade[h] = {1.25, 1.0, 0.6};
    for (int x = 0; x < w; ++x) {
        const QColor c =
            Along(x, w, 40, QColor(120, 78, 22), QColor(214, 162, 64), QColor(255, 220, 130), QColor(255, 250, 226));
        for (int y = 0; y < h; ++y) image.setPixelColor(x, y, Scaled(c, shade[y]));
    }
    return image;
}

}  // namespace artwork
