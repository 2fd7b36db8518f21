#pragma once
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <memory>
#include <string_view>

namespace skin {

// One decoded picture with its per-pixel alpha. An empty holder reads as 0 x 0 and draws nothing.
// A picture drawn at twice the pixels (for a HiDPI screen) carries its ratio: sizes, places and
// cuts stay in the units of the 1x picture.
class CGdiPlusPng {
public:
    CGdiPlusPng() = default;
    virtual ~CGdiPlusPng() = default;
    CGdiPlusPng(const CGdiPlusPng&) = delete;
    CGdiPlusPng& operator=(const CGdiPlusPng&) = delete;

    bool HasImage() const { return image_ != nullptr; }
    int Width() const;
    int Height() const;
    const QImage* Image() const { return image_.get(); }

    // The whole picture at its own size with its top-left corner at `at`.
    void DrawNatural(QPainter& painter, QPoint at = QPoint(0, 0)) const;
    // A piece of the picture into `dest`, in pixels; it scales only when the two sizes differ.
    void DrawCut(QPainter& painter, const QRectF& source, const QRectF& dest) const;

protected:
    std::unique_ptr<QImage> image_;
};

// A picture loaded from the program's own resources by id and type.
class CGdiPlusPngResource : public CGdiPlusPng {
public:
    // Replaces what the holder had; on failure the holder is left empty. A "PNG" picture is
    // taken from its 2x variant where there is one and a screen has a device pixel ratio above 1.
    bool Load(int id, std::string_view type = "PNG");
};

}  // namespace skin
