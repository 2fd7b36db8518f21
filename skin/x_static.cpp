/*
 * Draws a label into an image and paints that image: a blank face, filled with the fill colour
 * unless that is the key colour, then the cut of the sheet at the label's place in the window,
 * then the text in a font shrunk to fit. SetText also tells assistive tools when the name really
 * changes.
 */
#include "skin/x_static.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>

#include "skin/accessible_controls.h"
#include "skin/logical_font.h"
#include "skin/shared_images.h"
#include "skin/sheet_cut.h"

namespace skin {

CXStatic::CXStatic(QWidget* parent) : QWidget(parent), font_(LogicalFont(QString(), 0, 400)) {
    InstallAccessibleControls();
}

void CXStatic::SetTextStyle(const QColor& textColour, const QColor& fillColour, const QString& faceName, int height,
                            bool bold) {
    textColour_ = textColour;
    fillColour_ = fillColour;
    font_ = LogicalFont(faceName, height, bold ? 900 : 400);
    update();
}

void CXStatic::SetText(const QString& text) {
    const bool changed = text_ != text;
    text_ = text;
    update();
    if (changed && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QFont CXStatic::DrawnFont() const {
    // The face the texts were laid out for is rarely installed and the stand-ins are wider:
    // the text gets smaller rather than cut at the label's edge.
    QFont font = font_;
    // A 14 px text too wide at 14 and 13 but fitting at 12 gives 12; the loop sets 6 without
    // checking it, and a font with no pixel size (-1) is returned unchanged.
    for (int size = font.pixelSize(); size > kSmallestPixelSize; --size) {
        const QFontMetricsF metrics(font);
        if (metrics.horizontalAdvance(text_) <= width() && metrics.height() <= height()) break;
        font.setPixelSize(size - 1);
    }
    return font;
}

QImage CXStatic::RenderFace() const {
    QImage face = BlankFace(this);
    if (!IsKeyColour(this, fillColour_)) face.fill(fillColour_);
    PaintCut(face, BackgroundSheet(), RectInWindow(this).topLeft());
    QPainter p(&face);
    p.setFont(DrawnFont());
    p.setPen(textColour_);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
    return face;
}

void CXStatic::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, RenderFace());
}

}  // namespace skin
