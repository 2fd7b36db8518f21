/*
 * Opens a CDlgMessageBox modally and checks its placement and look on screen. The checks must run
 * inside the modal loop, so a zero-delay timer grabs the screen once the box is shown and records
 * its position and the OK button's rendering. It then clicks OK so that DoModal returns IDOK.
 */
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "skin/dlg_message_box.h"
#include "tests/skin_e2e/screen_probe.h"

namespace {

TEST(MessageBoxOnScreen, ShowsThePromptOnTheDarkPanelOverItsOwner) {
    skin::CDlgMessageBox box;
    box.SetOwnerRect(QRect(121, 140, 1357, 719));
    box.SetPrompt(QStringLiteral("The download host could not be reached. The installer will try the next host "
                                 "when you press the button."));
    QImage shot, plate;
    QPoint at;
    QTimer::singleShot(0, &box, [&] {
        if (e2e::WaitShown(&box)) shot = e2e::GrabScreen();
        at = box.geometry().topLeft();
        plate = box.OkButton()->RenderFace();
        QTest::mouseClick(box.OkButton(), Qt::LeftButton, {}, QPoint(86, 37));
    });
    EXPECT_EQ(box.DoModal(), skin::IDOK);
    ASSERT_FALSE(shot.isNull());
    e2e::SaveScreenshot(shot, "message_box");
    // Centring a 704x413 size on the owner and then moving it 100 right and 60 up gives
    // (121+326+100, 140+153-60) = (547, 233).
    EXPECT_EQ(at, QPoint(121 + (1357 - 704) / 2 + 100, 140 + (719 - 413) / 2 - 60));
    EXPECT_EQ(shot.pixel(at + QPoint(0, 0)), qRgb(107, 80, 80)) << "the fill in the rounded corner";
    const int white = e2e::CountPixels(shot, QRect(at + QPoint(50, 75), QSize(320, 135)),
                                       [](QRgb p) { return p == qRgb(255, 255, 255); });
    EXPECT_GT(white, 200) << "the prompt";
    EXPECT_EQ(shot.pixel(at + QPoint(255 + 25, 335 + 20)), plate.pixel(25, 20)) << "the I Know plate";
}

}  // namespace
