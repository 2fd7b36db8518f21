/*
 * Tests how the skinned push button's face follows the mouse and the enabled state, how often it
 * repaints, its click signal, where its background comes from, and its tooltip. The fixture places
 * one button at kPlace in a shown 1357 by 719 window, gives it the normal, hover and pressed
 * pictures, and waits for painting to settle. Expected asks the skintest helper for the sheet cut
 * at the button's place with the given picture, as the reference face.
 */
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "skin/t_button.h"
#include "tests/skin/skin_fixtures.h"

namespace {

using skin::CTButton;

const QPoint kPlace(655, 402);
// Picture ids for the three faces; SetImages and Expected both use these ids, so each rendered
// face is compared with a reference built from the same picture.
constexpr int kNormal = 6051, kHover = 6054, kPressed = 6052;

class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        skintest::EnsureSharedImages();
        host_ = std::make_unique<QWidget>();
        host_->setFixedSize(1357, 719);
        button_ = new CTButton(host_.get());
        button_->setGeometry(QRect(kPlace, QSize(253, 80)));
        // With the fifth argument true the background is cut at the button's own position; with
        // false the next two arguments give a fixed point instead, as the background test shows.
        button_->SetImages(kNormal, kHover, kPressed, 6038, true, 0, 0, true);
        host_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
        skintest::Settle();
    }
    QImage Expected(int id) const { return skintest::SheetCutWith(button_->size(), kPlace, id); }
    void Enter() {
        // (120, 40) is near the middle of the 253 by 80 button, well inside it.
        QTest::mouseMove(host_.get(), kPlace + QPoint(120, 40));
        skintest::Settle();
    }
    void Leave() {
        // (100, 100) lies above and to the left of the button at (655, 402), so the mouse is
        // outside it.
        QTest::mouseMove(host_.get(), QPoint(100, 100));
        skintest::Settle();
    }

    std::unique_ptr<QWidget> host_;
    CTButton* button_ = nullptr;
};

TEST_F(ButtonTest, PictureFollowsTheMouse) {
    EXPECT_EQ(button_->CurrentFace(), CTButton::Face::Normal);
    EXPECT_EQ(button_->RenderFace(), Expected(kNormal));
    Enter();
    EXPECT_EQ(button_->CurrentFace(), CTButton::Face::Hover);
    EXPECT_EQ(button_->RenderFace(), Expected(kHover));
    QTest::mouseClick(button_, Qt::LeftButton, {}, QPoint(120, 40));
    skintest::Settle();
    EXPECT_EQ(button_->CurrentFace(), CTButton::Face::Pressed);
    EXPECT_EQ(button_->RenderFace(), Expected(kPressed));
    // the pressed look lasts while the mouse stays on the button
    QTest::mouseMove(host_.get(), kPlace + QPoint(30, 20));
    skintest::Settle();
    EXPECT_EQ(button_->CurrentFace(), CTButton::Face::Pressed);
    // Leaving ends the pressed look, and coming back in shows Hover, not Pressed.
    Leave();
    EXPECT_EQ(button_->CurrentFace(), CTButton::Face::Normal);
    Enter();
    EXPECT_EQ(button_->CurrentFace(), CTButton::Face::Hover);
}

TEST_F(ButtonTest, DisabledShowsThePressedPictureWhateverTheMouseDoes) {
    button_->setEnabled(false);
    for (bool inside : {false, true, false}) {
        inside ? Enter() : Leave();
        EXPECT_EQ(button_->CurrentFace(), CTButton::Face::Pressed);
        EXPECT_EQ(button_->RenderFace(), Expected(kPressed));
    }
}

TEST_F(ButtonTest, RepaintsOnEntryAndExitOnly) {
    skintest::PaintCounter paints(button_);
    Enter();
    EXPECT_EQ(paints.count, 1);
    // All twenty moves stay inside the 253 by 80 button, so none of them may repaint; only
    // crossing its edge does.
    for (int i = 0; i < 20; ++i) QTest::mouseMove(host_.get(), kPlace + QPoint(20 + i * 5, 30 + i));
    skintest::Settle();
    EXPECT_EQ(paints.count, 1);
    Leave();
    EXPECT_EQ(paints.count, 2);
    for (int i = 0; i < 10; ++i) QTest::mouseMove(host_.get(), QPoint(50 + i, 60 + i));
    skintest::Settle();
    EXPECT_EQ(paints.count, 2);
}

TEST_F(ButtonTest, ClickIsReported) {
    QSignalSpy clicks(button_, &QAbstractButton::clicked);
    QTest::mouseClick(button_, Qt::LeftButton, {}, QPoint(100, 30));
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(ButtonTest, BackgroundIsTheSheetUnderTheButtonOrAtTheFixedPoint) {
    // own position: where the plate is transparent, the face is the sheet under the button
    const QImage face = button_->RenderFace();
    const QImage sheet = skintest::Sheet();
    // The normal plate has alpha 0 at (1, 1), so the face pixel there must come wholly from the
    // sheet.
    EXPECT_EQ(qAlpha(skintest::Picture(kNormal).pixel(1, 1)), 0);
    EXPECT_EQ(face.pixel(1, 1), sheet.pixel(kPlace + QPoint(1, 1)));
    EXPECT_EQ(face.pixel(250, 78), sheet.pixel(kPlace + QPoint(250, 78)));

    // With the fifth argument false, the sheet is cut at (450, 10) instead of at the button's
    // position.
    button_->SetImages(kNormal, kHover, kPressed, 6038, false, 450, 10, true);
    EXPECT_EQ(button_->RenderFace(), skintest::SheetCutWith(button_->size(), QPoint(450, 10), kNormal));

    // no sheet and no background picture: see-through around the plate
    button_->SetImages(kNormal, kHover, kPressed, 0, true, 0, 0, false);
    EXPECT_EQ(qAlpha(button_->RenderFace().pixel(1, 1)), 0);

    // a background picture of its own, cut at the button's place
    button_->setGeometry(275, 335, 173, 75);
    // Background picture 6079 is cut at the button's new geometry, (275, 335) sized 173 by 75,
    // with the plate drawn on top; the block below builds the same image by hand.
    button_->SetImages(6055, 6058, 6056, 6079, true, 0, 0, false);
    QImage expected(173, 75, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter p(&expected);
        p.drawImage(QPoint(0, 0), skintest::Picture(6079), QRect(275, 335, 173, 75));
        p.drawImage(QPoint(0, 0), skintest::Picture(6055));
    }
    EXPECT_EQ(button_->RenderFace(), expected);
}

TEST_F(ButtonTest, TooltipShowsOnlyItsActiveText) {
    auto ask = [this] {
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), button_->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(button_, &help);
        skintest::Settle();
        QTest::qWait(400);  // a hidden tooltip fades out after a short delay
    };
    button_->SetTooltipText(QString(), true);  // no text: nothing changes
    ask();
    EXPECT_FALSE(QToolTip::isVisible());
    button_->SetTooltipText(QStringLiteral("Close"), true);
    ask();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Close"));
    // Same text with false hides the tip, so the flag decides, not the text.
    button_->SetTooltipText(QStringLiteral("Close"), false);
    ask();
    EXPECT_FALSE(QToolTip::isVisible());
    button_->SetTooltipText(QStringLiteral(""), true);  // empty text, as the installer sets it
    ask();
    EXPECT_FALSE(QToolTip::isVisible());
}

}  // namespace
