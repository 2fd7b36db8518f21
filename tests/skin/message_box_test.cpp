#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "skin/dlg_message_box.h"
#include "tests/skin/skin_fixtures.h"

namespace {

using skin::CDlgMessageBox;

TEST(MessageBox, SitsRightOfAndAboveTheOwnersCentre) {
    struct Case {
        QRect owner;
        QPoint at;
    } cases[] = {
        {{100, 100, 1357, 719}, {526, 193}},
        {{0, 0, 1357, 719}, {426, 93}},
        {{-200, -50, 1357, 719}, {226, 43}},
        {{}, {-252, -266}},  // no main window: from an empty rectangle
    };
    for (const Case& c : cases) {
        CDlgMessageBox box;
        box.SetOwnerRect(c.owner);
        box.Place();
        EXPECT_EQ(box.pos(), c.at) << c.owner.x() << "," << c.owner.y();
        EXPECT_EQ(box.size(), QSize(704, 413));
    }
}

TEST(MessageBox, TheButtonGivesIdOkAndAnyOtherCloseIdCancel) {
    CDlgMessageBox ok;
    ok.SetPrompt(QStringLiteral("Do you want to quit?"));
    QTimer::singleShot(0, &ok, [&] { QTest::mouseClick(ok.OkButton(), Qt::LeftButton, {}, QPoint(86, 37)); });
    EXPECT_EQ(ok.DoModal(), skin::IDOK);

    CDlgMessageBox closed;
    QTimer::singleShot(0, &closed, [&] { closed.close(); });
    EXPECT_EQ(closed.DoModal(), skin::IDCANCEL);
}

TEST(MessageBox, EnterAndEscapeDoNotDismissIt) {
    CDlgMessageBox box;
    bool stillUp = false;
    QTimer::singleShot(0, &box, [&] {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(&box, key);
        skintest::Settle();
        stillUp = box.isVisible();
        QTest::mouseClick(box.OkButton(), Qt::LeftButton, {}, QPoint(86, 37));
    });
    EXPECT_EQ(box.DoModal(), skin::IDOK);
    EXPECT_TRUE(stillUp);
}

TEST(MessageBox, PromptWrapsInsideItsRectangleOverTheFill) {
    CDlgMessageBox box;
    box.Place();
    box.SetPrompt(QStringLiteral(
        "The disk you chose does not have enough free space for the game. Please choose another folder on a "
        "disk with at least five gigabytes free and try again. This sentence is here so the text runs long."));
    const QImage face = box.RenderFace();
    EXPECT_EQ(face.pixel(0, 0), qRgb(107, 80, 80));  // the fill shows in the rounded corner
    EXPECT_EQ(face.pixel(703, 412), qRgb(107, 80, 80));
    const QRect text(50, 75, 320, 135);
    int outside = 0;
    std::vector<int> rows;
    for (int y = 0; y < face.height(); ++y) {
        bool rowHasText = false;
        for (int x = 0; x < face.width(); ++x) {
            if (face.pixel(x, y) != qRgb(255, 255, 255)) continue;
            if (text.contains(x, y)) rowHasText = true;
            else ++outside;
        }
        if (rowHasText) rows.push_back(y);
    }
    EXPECT_EQ(outside, 0);
    ASSERT_FALSE(rows.empty());
    int lines = 1;
    for (std::size_t i = 1; i < rows.size(); ++i) lines += rows[i] - rows[i - 1] > 3;
    EXPECT_GE(lines, 3) << "several sentences wrap onto several lines";
    EXPECT_LE(rows.back(), 209) << "clipped at the bottom of the rectangle";
}

}  // namespace
