/*
 * Reduces an image to at most 256 colours and writes it as a PNG in one of three pixel layouts.
 * ToPalette counts every pixel in a histogram, with all fully transparent pixels folded into one
 * key. If 256 or fewer distinct colours remain, they become the palette as they are. Otherwise
 * SplitOne repeatedly splits Box groups of Entry colours by median cut, and each box's weighted
 * Mean becomes one palette entry. Each distinct colour is then mapped once to its nearest entry
 * under Distance, and pixels are written through that map into an 8-bit indexed image.
 */
#include "png_formats.h"

#include <QImageWriter>
#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace artwork {
namespace {

// One distinct histogram colour and how many pixels have it. Channels are stored alpha first, so
// index 0 is alpha in every loop over c.
struct Entry {
    std::array<int, 4> c;  // a, r, g, b
    long count;
};

struct Box {
    std::vector<Entry> entries;
    // Total pixel count of the box, recomputed on each call.
    long weight() const {
        long w = 0;
        for (const Entry& e : entries) w += e.count;
        return w;
    }
    // Returns the channel whose values spread furthest in this box and writes that spread to span.
    // The comparison is strict, so on a tie the lower channel wins: alpha beats red at equal
    // spread.
    int WidestChannel(int* span) const {
        int best = 0;
        *span = -1;
        for (int ch = 0; ch < 4; ++ch) {
            int lo = 255, hi = 0;
            for (const Entry& e : entries) {
                lo = std::min(lo, e.c[ch]);
                hi = std::max(hi, e.c[ch]);
            }
            if (hi - lo > *span) {
                *span = hi - lo;
                best = ch;
            }
        }
        return best;
    }
    // Rounded average of each channel, weighted by pixel count: red 0 on three pixels and red 200
    // on one give 50. qRgba takes red, green, blue, alpha, hence the reordered indexes.
    QRgb Mean() const {
        double sum[4] = {0, 0, 0, 0};
        double total = 0;
        for (const Entry& e : entries) {
            for (int ch = 0; ch < 4; ++ch) sum[ch] += e.c[ch] * double(e.count);
            total += double(e.count);
        }
        auto v = [&](int ch) { return static_cast<int>(sum[ch] / total + 0.5); };
        return qRgba(v(1), v(2), v(3), v(0));
    }
};

// Splits the box with the widest channel (weighted by its pixel count) at its median.
bool SplitOne(std::vector<Box>& boxes) {
    // The chosen box has the largest spread times pixel count, so a big box of similar colours can
    // be split before a small box of very different ones. One-colour boxes are skipped, and only a
    // positive score beats the starting 0.
    int pick = -1;
    double pickScore = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].entries.size() < 2) continue;
        int span = 0;
        boxes[i].WidestChannel(&span);
        const double score = double(span) * double(boxes[i].weight());
        if (score > pickScore) {
            pickScore = score;
            pick = static_cast<int>(i);
        }
    }
    // No box holds two colours any more, so the caller's loop stops.
    if (pick < 0) return false;
    Box& box = boxes[pick];
    int span = 0;
    const int ch = box.WidestChannel(&span);
    std::sort(box.entries.begin(), box.entries.end(),
              [ch](const Entry& a, const Entry& b) { return a.c[ch] < b.c[ch]; });
    const long half = box.weight() / 2;
    long run = 0;
    std::size_t cut = 1;
    // cut ends as the number of entries the lower box keeps. Counts 5,1,1,1 give half 4; the first
    // entry already reaches it, so the lower box keeps one colour and the upper box three.
    for (; cut < box.entries.size(); ++cut) {
        run += box.entries[cut - 1].count;
        if (run >= half) break;
    }
    // If the run never reaches half, as with counts 1,1,1,10, cut ends at size. The clamp lowers
    // it to size-1 so both halves keep at least one colour.
    cut = std::clamp<std::size_t>(cut, 1, box.entries.size() - 1);
    Box upper;
    upper.entries.assign(box.entries.begin() + static_cast<long>(cut), box.entries.end());
    box.entries.resize(cut);
    boxes.push_back(std::move(upper));
    return true;
}

// Squared difference in which alpha counts twice and colour gaps are scaled by the larger alpha:
// at alpha 128 a red gap of 100 counts as 50, so colours of faint pixels merge more readily.
long Distance(QRgb a, QRgb b) {
    // Colour differences matter in proportion to how visible the pixels are.
    const long alpha = std::max(qAlpha(a), qAlpha(b));
    const long da = qAlpha(a) - qAlpha(b);
    const long dr = (qRed(a) - qRed(b)) * alpha / 255;
    const long dg = (qGreen(a) - qGreen(b)) * alpha / 255;
    const long db = (qBlue(a) - qBlue(b)) * alpha / 255;
    return 2 * da * da + dr * dr + dg * dg + db * db;
}

QRgb Normalised(QRgb p) {
    // Every fully transparent pixel becomes key 0 whatever its colour bits, so invisible pixels
    // share one histogram slot and one palette entry.
    return qAlpha(p) == 0 ? 0u : p;
}

}  // namespace

QImage ToPalette(const QImage& image) {
    // In ARGB32 each pixel is one non-premultiplied QRgb, which is why the scanlines can be read
    // as QRgb arrays.
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    std::map<QRgb, long> histogram;
    for (int y = 0; y < src.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < src.width(); ++x) ++histogram[Normalised(line[x])];
    }
    std::vector<QRgb> palette;
    if (histogram.size() <= 256) {
        for (const auto& [rgb, count] : histogram) palette.push_back(rgb);
    } else {
        std::vector<Box> boxes(1);
        for (const auto& [rgb, count] : histogram) {
            boxes[0].entries.push_back({{qAlpha(rgb), qRed(rgb), qGreen(rgb), qBlue(rgb)}, count});
        }
        while (boxes.size() < 256 && SplitOne(boxes)) {}
        for (const Box& b : boxes) palette.push_back(b.Mean());
    }
    std::map<QRgb, int> indexOf;
    for (const auto& [rgb, count] : histogram) {
        int best = 0;
        long bestDistance = Distance(rgb, palette[0]);
        // Stops early on an exact match; with an exact palette every colour finds itself. Equal
        // distances keep the lower index.
        for (std::size_t i = 1; i < palette.size() && bestDistance > 0; ++i) {
            const long d = Distance(rgb, palette[i]);
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int>(i);
            }
        }
        indexOf[rgb] = best;
    }
    QImage out(src.size(), QImage::Format_Indexed8);
    out.setColorTable(QList<QRgb>(palette.begin(), palette.end()));
    for (int y = 0; y < src.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        uchar* dst = out.scanLine(y);
        // Each normalised pixel is a histogram key, so this lookup finds a mapped entry.
        for (int x = 0; x < src.width(); ++x) dst[x] = static_cast<uchar>(indexOf[Normalised(line[x])]);
    }
    return out;
}

bool SavePng(const QImage& image, PngKind kind, const QString& path) {
    QImage out;
    switch (kind) {
        case PngKind::Rgba: out = image.convertToFormat(QImage::Format_ARGB32); break;
        case PngKind::Rgb: out = image.convertToFormat(QImage::Format_RGB32); break;
        case PngKind::Palette: out = ToPalette(image); break;
    }
    // The format is fixed to PNG whatever extension path has.
    QImageWriter writer(path, "png");
    writer.setQuality(0);  // for PNG: the strongest compression
    return writer.write(out);
}

}  // namespace artwork
