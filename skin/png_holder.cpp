/*
 * Decodes PNG resources into premultiplied ARGB images and draws them whole or in pieces. On a
 * screen with a ratio above 1, a "PNG" load tries the "PNG@2x" resource first and marks it with
 * ratio 2. Width, Height and DrawCut therefore keep working in 1x units while drawing uses the
 * extra pixels.
 */
#include "skin/png_holder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QGuiApplication>
#include <QImageReader>
#include <span>

#include "res/resources.h"

namespace skin {

void CGdiPlusPng::DrawNatural(QPainter& painter, QPoint at) const {
    if (image_) painter.drawImage(at, *image_);
}

int CGdiPlusPng::Width() const {
    // A 2x picture 200 pixels wide reports a width of 100.
    return image_ ? qRound(image_->deviceIndependentSize().width()) : 0;
}

int CGdiPlusPng::Height() const {
    return image_ ? qRound(image_->deviceIndependentSize().height()) : 0;
}

void CGdiPlusPng::DrawCut(QPainter& painter, const QRectF& source, const QRectF& dest) const {
    if (!image_) return;
    // The source is in 1x units; a 2x picture's pixels are twice as many.
    const qreal ratio = image_->devicePixelRatio();
    // Source (10, 0, 40, 20) on a ratio-2 picture reads pixels (20, 0, 80, 40).
    const QRectF pixels(source.x() * ratio, source.y() * ratio, source.width() * ratio, source.height() * ratio);
    painter.drawImage(dest, *image_, pixels);
}

namespace {

std::unique_ptr<QImage> Decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    // fromRawData does not copy, so `bytes` must stay alive while the buffer and reader use it.
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return nullptr;
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull()) return nullptr;
    // Pixels are drawn as stored: an embedded colour profile is not applied.
    decoded.setColorSpace(QColorSpace());
    return std::make_unique<QImage>(decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

bool HiDpiScreen() {
    // qGuiApp is read only after the cast shows that a GUI application exists.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr && qGuiApp->devicePixelRatio() > 1.0;
}

}  // namespace

bool CGdiPlusPngResource::Load(int id, std::string_view type) {
    image_.reset();
    if (type == "PNG" && HiDpiScreen()) {
        image_ = Decode(res::FindResource("PNG@2x", id));
        if (image_) {
            image_->setDevicePixelRatio(2.0);
            return true;
        }
    }
    image_ = Decode(res::FindResource(type, id));
    return image_ != nullptr;
}

}  // namespace skin
