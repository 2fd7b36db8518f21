/*
 * Tests the skinned check box: only SetChecked with 0 or 1 changes its state, button messages and
 * the toolkit's setChecked leave it alone, a click is reported without toggling, and its face is
 * the square picture for its state followed by its text. The fixture places one 39 by 31 box at
 * (576, 482) in a shown host window.
 */
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "skin/check_button.h"
#include "tests/skin/skin_fixtures.h"

namespace {

using skin::CCheckButton;

class CheckButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<QWidget>();
        host_->resize(700, 600);
        box_ = new CCheckButton(host_.get());
        box_->setGeometry(576, 482, 39, 31);
        host_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
        skintest::Settle();
    }
    std::unique_ptr<QWidget> host_;
    CCheckButton* box_ = nullptr;
};

TEST_F(CheckButtonTest, SetCheckedTakesZeroAndOneAndKeepsTheStateOtherwise) {
    struct Case {
        bool start;
        int value;
        bool after;
    } cases[] = {{false, 1, true}, {true, 0, false}, {false, 2, false},
                 {true, 2, true},  {true, -1, true}, {false, 0, false}};
    for (const Case& c : cases) {
        box_->SetChecked(c.start ? 1 : 0);
        skintest::Settle();
        // The counter starts after the start state has settled, so it counts only the repaint
        // caused by the value under test.
        skintest::PaintCounter paints(box_);
        box_->SetChecked(c.value);
        skintest::Settle();
        EXPECT_EQ(box_->IsChecked(), c.after) << c.start << " " << c.value;
        EXPECT_EQ(paints.count, 1) << "repaints whatever the value";
    }
}

TEST_F(CheckButtonTest, ButtonMessagesDoNotChangeTheState) {
    box_->SetChecked(0);
    // BM_SETCHECK returns 0 and is ignored; BM_GETSTATE returns 1 when checked and 0 when not.
    EXPECT_EQ(box_->HandleButtonMessage(skin::BM_SETCHECK, 1, 0), 0);
    EXPECT_FALSE(box_->IsChecked());
    EXPECT_EQ(box_->HandleButtonMessage(skin::BM_GETSTATE, 0, 0), 0);
    box_->SetChecked(1);
    EXPECT_EQ(box_->HandleButtonMessage(skin::BM_SETCHECK, 0, 0), 0);
    EXPECT_TRUE(box_->IsChecked());
    EXPECT_EQ(box_->HandleButtonMessage(skin::BM_GETSTATE, 0, 0), 1);
    box_->setChecked(false);  // the toolkit's own setter: the box is not checkable
    EXPECT_TRUE(box_->IsChecked());
}

TEST_F(CheckButtonTest, AClickIsReportedButDoesNotToggle) {
    box_->SetChecked(1);
    QSignalSpy clicks(box_, &QAbstractButton::clicked);
    QTest::mouseClick(box_, Qt::LeftButton, {}, QPoint(15, 15));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(box_->IsChecked());
}

TEST_F(CheckButtonTest, DrawsTheSquareOfItsStateAndItsText) {
    for (int checked : {0, 1}) {
        box_->SetChecked(checked);
        const QImage face = box_->RenderFace();
        const QImage square = skintest::Picture(checked ? CCheckButton::kCheckedId : CCheckButton::kUncheckedId);
        // The top-left 39 by 31 of the face must equal the square picture for that state pixel for
        // pixel.
        EXPECT_EQ(face.copy(0, 0, 39, 31), square) << checked;
    }
    box_->setGeometry(10, 10, 200, 31);
    box_->setText(QStringLiteral("agree"));
    QFont font = box_->font();
    font.setPixelSize(22);
    font.setBold(true);
    box_->setFont(font);
    QPalette palette = box_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    box_->setPalette(palette);
    const QImage face = box_->RenderFace();
    int white = 0;
    for (int y = 0; y < face.height(); ++y) {
        // Only pure white pixels from column 41 on are counted, so white inside the square cannot
        // make the test pass.
        for (int x = 41; x < face.width(); ++x) white += face.pixel(x, y) == qRgb(255, 255, 255);
    }
    EXPECT_GT(white, 5);  // the text starts two pixels after the square
}

}  // namespace
