/*
 * Checks how CXStatic builds its font and renders its face when it sits on a CStandardDialog
 * companion over the shared skin images. The fixture loads the shared images and makes a 1357x719
 * window with a companion dialog stretched over it. Each test then places labels with Label, which
 * sets only their geometry. The tests compare RenderFace with skintest::SheetCutWith for the same
 * rectangle, count white text pixels, and probe one pixel where the sheet is transparent to tell
 * the fill colour from the companion's key colour.
 */
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "skin/standard_dialog.h"
#include "skin/x_static.h"
#include "tests/skin/skin_fixtures.h"

namespace {

using skin::CXStatic;

class XStaticTest : public ::testing::Test {
protected:
    // Runs first so that the sheet the faces are compared against is loaded.
    void SetUp() override {
        skintest::EnsureSharedImages();
        window_ = std::make_unique<QWidget>();
        window_->setFixedSize(1357, 719);
        // The companion and every label made on it are owned by window_ through Qt parenting, so
        // resetting window_ deletes them all; companion_ is never deleted directly.
        companion_ = new skin::CStandardDialog(102, Qt::black, window_.get());
        companion_->setGeometry(window_->rect());
    }
    CXStatic* Label(QWidget* parent, const QRect& place) {
        auto* label = new CXStatic(parent);
        label->setGeometry(place);
        return label;
    }
    std::unique_ptr<QWidget> window_;
    skin::CStandardDialog* companion_ = nullptr;
};

TEST_F(XStaticTest, BoldMeansWeight900) {
    CXStatic* label = Label(companion_, {617, 488, 198, 31});
    label->SetTextStyle(QColor(0xFF, 0xB5, 0x51), Qt::white, QStringLiteral("微软雅黑"), 19, true);
    // A true bold flag gives weight 900, not QFont::Bold (700); false gives the normal 400.
    EXPECT_EQ(label->TextFont().weight(), 900);
    label->SetTextStyle(QColor(0xFF, 0xB5, 0x51), Qt::white, QStringLiteral("微软雅黑"), 19, false);
    EXPECT_EQ(label->TextFont().weight(), 400);
    // A 40-character family name comes back cut to 31 characters, so an over-long family is
    // truncated rather than rejected.
    label->SetTextStyle(Qt::white, Qt::white, QString(40, QLatin1Char('x')), 19, false);
    EXPECT_EQ(label->TextFont().families().value(0).size(), 31);
}

TEST_F(XStaticTest, BackgroundIsTheSheetUnderTheLabel) {
    const QRect place(305, 378, 110, 21);
    CXStatic* label = Label(companion_, place);
    label->SetTextStyle(Qt::white, Qt::white, QStringLiteral("微软雅黑"), 19, true);
    // over opaque art the fill colour never shows: the face is the sheet, pixel for pixel
    EXPECT_EQ(label->RenderFace(), skintest::SheetCutWith(place.size(), place.topLeft(), 0));
    label->SetText(QStringLiteral("Downloading"));
    const QImage face = label->RenderFace();
    int white = 0;
    for (int y = 0; y < face.height(); ++y) {
        // Only exact white is counted, so anti-aliased edges do not count; more than 10 means the
        // glyph cores were drawn in the text colour.
        for (int x = 0; x < face.width(); ++x) white += face.pixel(x, y) == qRgb(255, 255, 255);
    }
    EXPECT_GT(white, 10);
}

TEST_F(XStaticTest, FillShowsWhereTheSheetIsTransparentUnlessItIsTheKeyColour) {
    const QRect place(517, 588, 63, 30);  // below the art: the sheet is transparent there
    CXStatic* keyed = Label(companion_, place);
    keyed->SetTextStyle(Qt::white, Qt::black, QStringLiteral("微软雅黑"), 19, true);
    EXPECT_EQ(qAlpha(keyed->RenderFace().pixel(2, 2)), 0);  // black is the companion's key

    CXStatic* filled = Label(companion_, place);
    filled->SetTextStyle(Qt::white, QColor(40, 50, 60), QStringLiteral("微软雅黑"), 19, true);
    // With a fill that is not the key, the transparent sheet lets the fill through at (2,2).
    EXPECT_EQ(filled->RenderFace().pixel(2, 2), qRgb(40, 50, 60));

    CXStatic* outside = Label(window_.get(), place);  // no companion, no key colour
    outside->SetTextStyle(Qt::white, Qt::black, QStringLiteral("微软雅黑"), 19, true);
    // With no key, a black fill is drawn as opaque black instead of being cleared.
    EXPECT_EQ(outside->RenderFace().pixel(2, 2), qRgb(0, 0, 0));
}

}  // namespace
