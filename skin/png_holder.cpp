#include "skin/png_holder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include "res/resources.h"

namespace skin {

void CGdiPlusPng::DrawNatural(QPainter& painter, QPoint at) const {
    if (image_) painter.drawImage(at, *image_);
}

void CGdiPlusPng::DrawCut(QPainter& painter, const QRect& source, const QRect& dest) const {
    if (image_) painter.drawImage(dest, *image_, source);
}

bool CGdiPlusPngResource::Load(int id, std::string_view type) {
    image_.reset();
    const auto bytes = res::FindResource(type, id);
    if (bytes.empty()) return false;
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull()) return false;
    // Pixels are drawn as stored: an embedded colour profile is not applied.
    decoded.setColorSpace(QColorSpace());
    image_ = std::make_unique<QImage>(decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return true;
}

}  // namespace skin
