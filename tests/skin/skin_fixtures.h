#pragma once
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QSize>

class QWidget;

namespace skintest {

// The shared pictures, loaded again if a window freed them.
void EnsureSharedImages();
// The decoded sheet (premultiplied), for comparisons.
QImage Sheet();
// A resource picture decoded the toolkit's way (premultiplied).
QImage Picture(int id);
// What a control of `size` should show: the sheet cut at `cut`, then picture `id` at (0, 0).
QImage SheetCutWith(QSize size, QPoint cut, int id);
// Lets posted events and repaints run.
void Settle();

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget);
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace skintest
