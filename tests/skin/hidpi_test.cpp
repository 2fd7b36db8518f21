// The skin on a HiDPI screen (QT_SCALE_FACTOR set by the test command): text drawn with the
// screen's pixels rather than enlarged, the 2x pictures, and the window's shape in window units.
#include <QApplication>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "res/resources.h"
#include "skin/png_holder.h"
#include "skin/shared_images.h"
#include "skin/standard_dialog.h"
#include "skin/translucent_dialog.h"
#include "skin/x_static.h"

namespace {

double Factor() {
    const QByteArray value = qgetenv("QT_SCALE_FACTOR");
    return value.isEmpty() ? 1.0 : value.toDouble();
}

const QColor kFill(40, 10, 12);

// The label's face with a flat fill (no sheet under it), so every other pixel is the text's.
QImage LabelFace(const QString& text) {
    skin::FreeSharedImages();
    QWidget window;
    window.setFixedSize(400, 60);
    auto* label = new skin::CXStatic(&window);
    label->setGeometry(10, 10, 330, 31);
    label->SetTextStyle(Qt::white, kFill, QStringLiteral("微软雅黑"), 19, true);
    label->SetText(text);
    EXPECT_DOUBLE_EQ(label->devicePixelRatioF(), Factor());
    return label->RenderFace();
}

// Share of the text's aligned 2 x 2 pixel blocks that are not one colour: 0 for a copy of a 1x
// face with every pixel doubled.
double MixedBlockShare(const QImage& face) {
    long text = 0, mixed = 0;
    for (int y = 0; y + 1 < face.height(); y += 2) {
        for (int x = 0; x + 1 < face.width(); x += 2) {
            const QRgb a = face.pixel(x, y), b = face.pixel(x + 1, y), c = face.pixel(x, y + 1),
                       d = face.pixel(x + 1, y + 1);
            if (a == kFill.rgb() && b == kFill.rgb() && c == kFill.rgb() && d == kFill.rgb()) continue;
            ++text;
            if (!(a == b && b == c && c == d)) ++mixed;
        }
    }
    return text == 0 ? 0 : static_cast<double>(mixed) / text;
}

// Share of the text's columns that repeat the column before them whole, in the phase where that
// is most common: a 1x face enlarged 1.5 times by whole pixels repeats every third column.
double RepeatedColumnShare(const QImage& face) {
    double worst = 0;
    for (int phase = 0; phase < 3; ++phase) {
        long columns = 0, repeated = 0;
        for (int x = phase + 1; x < face.width(); x += 3) {
            bool text = false, same = true;
            for (int y = 0; y < face.height(); ++y) {
                text = text || face.pixel(x, y) != kFill.rgb();
                same = same && face.pixel(x, y) == face.pixel(x - 1, y);
            }
            if (!text) continue;
            ++columns;
            repeated += same;
        }
        if (columns > 0) worst = std::max(worst, static_cast<double>(repeated) / columns);
    }
    return worst;
}

TEST(HiDpi, LabelTextIsDrawnWithTheScreensPixels) {
    const QImage face = LabelFace(QStringLiteral("Install to: /home/player/Games/Orvandel Online/"));
    const double factor = Factor();
    EXPECT_EQ(face.size(), QSize(static_cast<int>(std::ceil(330 * factor)), static_cast<int>(std::ceil(31 * factor))));
    EXPECT_DOUBLE_EQ(face.devicePixelRatio(), factor);
    long textPixels = 0;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width(); ++x) textPixels += face.pixel(x, y) != kFill.rgb();
    }
    ASSERT_GT(textPixels, 200 * factor * factor) << "no text drawn";
    if (factor == 2.0) {
        EXPECT_GT(MixedBlockShare(face), 0.3) << "the text is a pixel-doubled copy of the 1x text";
    }
    if (factor != 1.0) {
        EXPECT_LT(RepeatedColumnShare(face), 0.5) << "the text is the 1x text enlarged by whole pixels";
    }
}

TEST(HiDpi, PicturesComeAtTwiceThePixelsAndKeepTheirSizes) {
    skin::CGdiPlusPngResource plate;
    ASSERT_TRUE(plate.Load(6051));
    EXPECT_EQ(plate.Width(), 253);
    EXPECT_EQ(plate.Height(), 91);
    const int pixels = Factor() > 1.0 ? 2 : 1;
    EXPECT_EQ(plate.Image()->size(), QSize(253 * pixels, 91 * pixels));
    // The bars have no 2x picture: the 1x one serves.
    skin::CGdiPlusPngResource bar;
    ASSERT_TRUE(bar.Load(6071));
    EXPECT_EQ(bar.Image()->size(), QSize(966, 12));
    EXPECT_EQ(bar.Width(), 966);
}

class BareWindow : public skin::CTranslucentDialog {
protected:
    skin::CStandardDialog* MakeControlDialog() override { return nullptr; }
    void InitLayerChildren() override {}
};

// The window's shape comes from the sheet's alpha in window units, whatever the picture's pixels.
TEST(HiDpi, WindowShapeIsTheSheetsOutlineInWindowUnits) {
    skin::LoadSharedImages();
    QImage single;
    const auto bytes = res::FindResource("PNG", skin::kBackgroundSheetId);
    ASSERT_TRUE(single.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "png"));
    long opaque = 0;
    QRect outline;
    for (int y = 0; y < single.height(); ++y) {
        for (int x = 0; x < single.width(); ++x) {
            if (qAlpha(single.pixel(x, y)) == 0) continue;
            ++opaque;
            outline |= QRect(x, y, 1, 1);
        }
    }
    auto* window = new BareWindow();
    window->Initialise();
    EXPECT_EQ(window->size(), QSize(1357, 719));
    const QRect bounds = window->mask().boundingRect();
    EXPECT_LE((bounds.topLeft() - outline.topLeft()).manhattanLength(), 2) << bounds.x() << "," << bounds.y();
    EXPECT_LE((bounds.bottomRight() - outline.bottomRight()).manhattanLength(), 2)
        << bounds.right() << "," << bounds.bottom();
    long area = 0;
    for (const QRect& r : window->mask()) area += static_cast<long>(r.width()) * r.height();
    EXPECT_NEAR(static_cast<double>(area), static_cast<double>(opaque), opaque * 0.01);
    delete window;
}

}  // namespace
