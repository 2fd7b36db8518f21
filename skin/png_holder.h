#pragma once
#include <QImage>
#include <QPainter>
#include <QRect>
#include <memory>
#include <string_view>

namespace skin {

// One decoded picture with its per-pixel alpha. An empty holder reads as 0 x 0 and draws nothing.
class CGdiPlusPng {
public:
    CGdiPlusPng() = default;
    virtual ~CGdiPlusPng() = default;
    CGdiPlusPng(const CGdiPlusPng&) = delete;
    CGdiPlusPng& operator=(const CGdiPlusPng&) = delete;

    bool HasImage() const { return image_ != nullptr; }
    int Width() const { return image_ ? image_->width() : 0; }
    int Height() const { return image_ ? image_->height() : 0; }
    const QImage* Image() const { return image_.get(); }

    // The whole picture at its own size with its top-left corner at `at`.
    void DrawNatural(QPainter& painter, QPoint at = QPoint(0, 0)) const;
    // A piece of the picture into `dest`, in pixels; it scales only when the two sizes differ.
    void DrawCut(QPainter& painter, const QRect& source, const QRect& dest) const;

protected:
    std::unique_ptr<QImage> image_;
};

// A picture loaded from the program's own resources by id and type.
class CGdiPlusPngResource : public CGdiPlusPng {
public:
    // Replaces what the holder had; on failure the holder is left empty.
    bool Load(int id, std::string_view type = "PNG");
};

}  // namespace skin
