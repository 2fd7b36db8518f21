/*
 * Helpers the skin tests share: they reload the shared pictures, decode reference images, build
 * the composite a sheet-cut control should show, let pending events run, and count paint events.
 */
#include "tests/skin/skin_fixtures.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QWidget>

#include "skin/png_holder.h"
#include "skin/shared_images.h"

namespace skintest {

void EnsureSharedImages() {
    // Loads again when either picture is missing, for example after a window that freed them was
    // destroyed.
    if (!skin::BackgroundSheet() || !skin::OptionsPanelImage()) skin::LoadSharedImages();
}

QImage Sheet() {
    EnsureSharedImages();
    return *skin::BackgroundSheet()->Image();
}

QImage Picture(int id) {
    skin::CGdiPlusPngResource holder;
    return holder.Load(id) ? *holder.Image() : QImage();
}

QImage SheetCutWith(QSize size, QPoint cut, int id) {
    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    QPainter p(&expected);
    p.drawImage(QPoint(0, 0), Sheet(), QRect(cut, size));
    if (id) p.drawImage(QPoint(0, 0), Picture(id));
    return expected;
}

void Settle() {
    // Three rounds give events that were posted while earlier ones ran their own turn.
    for (int i = 0; i < 3; ++i) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

PaintCounter::PaintCounter(QWidget* widget) : QObject(widget) {
    widget->installEventFilter(this);
}

bool PaintCounter::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Paint) ++count;
    // Returning false lets every paint event still reach the widget.
    return false;
}

}  // namespace skintest
