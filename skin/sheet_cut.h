#pragma once
#include <QColor>
#include <QImage>
#include <QRect>

class QWidget;

// How a control takes its background from the sheet: the piece of the picture that lies under
// it in its window, pixel for pixel.
namespace skin {

class CGdiPlusPng;

// The widget's rectangle in the client coordinates of its top-level window.
QRect RectInWindow(const QWidget* widget);

// A transparent off-screen picture of `size`, the controls' drawing surface.
QImage BlankFace(QSize size);
// The same for `widget`, at its screen's device pixel ratio: text and pictures drawn on it get
// the screen's pixels rather than being enlarged afterwards.
QImage BlankFace(const QWidget* widget);

// Draws `source` of `picture` into `face` at (0, 0), unscaled (in the face's own units).
void PaintCut(QImage& face, const CGdiPlusPng* picture, QPoint sourceTopLeft);

// Whether `colour` is the key colour of the companion dialog that holds `widget`: such
// pixels are see-through.
bool IsKeyColour(const QWidget* widget, const QColor& colour);

}  // namespace skin
