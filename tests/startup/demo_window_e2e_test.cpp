/*
 * Drives the installer's demo window end to end under Qt. DemoWindow plugs CDemoCompanion in as
 * the control dialog, and the test clicks buttons found by their position in the window, then
 * checks screen grabs. It opens and closes the options panel and opens the agreement dialog,
 * waiting for its HTML page before acknowledging it. Finally it starts a pretend install whose
 * progress bar and status text must appear.
 */
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "app/agreement_files.h"
#include "app/demo_companion.h"
#include "skin/agreement_folder.h"
#include "skin/dlg_agree_info.h"
#include "skin/html_ctrl.h"
#include "skin/shared_images.h"
#include "skin/t_button.h"
#include "skin/translucent_dialog.h"
#include "tests/skin_e2e/screen_probe.h"

// The installer's window with the toolkit demo as its companion, driven with the mouse as a player would.
namespace {

// Supplies CDemoCompanion as the control dialog and overrides InitLayerChildren with an empty
// body.
class DemoWindow : public skin::CTranslucentDialog {
protected:
    skin::CStandardDialog* MakeControlDialog() override { return new app::CDemoCompanion(this); }
    void InitLayerChildren() override {}
};

// childAt takes window coordinates and returns the deepest child there. The cast yields null when
// that child is not a CTButton, which the tests assert against.
skin::CTButton* ButtonAt(QWidget* window, QPoint at) { return dynamic_cast<skin::CTButton*>(window->childAt(at)); }

// Polls every 50 ms while Qt processes events, then checks once more at the deadline. With ms set
// to 5000 that is up to 100 waits.
bool WaitFor(const std::function<bool()>& condition, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (condition()) return true;
        QTest::qWait(50);
    }
    return condition();
}

// Counts the pixels in area, both edges included, with red above 200, green above 130 and blue
// below 130. Counts above small thresholds mean label text was drawn there.
int CountLabelText(const QImage& shot, const QRect& area) {
    int n = 0;  // the labels' orange-gold text
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            n += qRed(p) > 200 && qGreen(p) > 130 && qBlue(p) < 130;
        }
    }
    return n;
}

// Returns the first visible top-level agreement dialog, or null once it has closed.
skin::DlgAgreeInfo* ShownAgreement() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = dynamic_cast<skin::DlgAgreeInfo*>(w); d && d->isVisible()) return d;
    }
    return nullptr;
}

TEST(DemoWindow, OptionsPanelAgreementAndAPretendInstall) {
    ASSERT_EQ(app::WriteAgreementFiles(skin::MakeAgreementFolder()), 5);  // as start-up does
    skin::LoadSharedImages();
    skin::SetPanelShown(false);
    const QImage panel = *skin::OptionsPanelImage()->Image();
    auto window = std::make_unique<DemoWindow>();
    window->Initialise();
    window->show();
    ASSERT_TRUE(e2e::WaitShown(window.get()));
    const QPoint origin = window->geometry().topLeft();

    // The toggle's top-left corner is at (842, 540) in the window, and the click lands at (37, 8)
    // inside it.
    skin::CTButton* more = ButtonAt(window.get(), {842 + 37, 540 + 8});
    ASSERT_NE(more, nullptr);
    QTest::mouseClick(more, Qt::LeftButton, {}, QPoint(37, 8));
    EXPECT_TRUE(skin::PanelShown());
    ASSERT_TRUE(e2e::WaitShown(window.get()));
    QImage shot = e2e::GrabScreen();
    e2e::SaveScreenshot(shot, "installer_demo_options");
    // The panel is drawn so that its pixel (100, 142) lands at (313, 700), an offset of (213,
    // 558). The image pixel is made fully opaque before the comparison.
    EXPECT_EQ(shot.pixel(origin + QPoint(313, 700)), panel.pixel(100, 142) | 0xFF000000u);
    EXPECT_GT(CountLabelText(shot, QRect(origin + QPoint(517, 588), QSize(63, 30))), 10) << "Install To:";
    EXPECT_GT(CountLabelText(shot, QRect(origin + QPoint(527, 641), QSize(553, 20))), 40) << "the disk space line";
    // After the click, a different button sits at the same spot: the one that hides the panel
    // again.
    skin::CTButton* less = ButtonAt(window.get(), {842 + 37, 540 + 8});
    ASSERT_NE(less, nullptr);
    ASSERT_NE(less, more);
    QTest::mouseClick(less, Qt::LeftButton, {}, QPoint(37, 8));
    EXPECT_FALSE(skin::PanelShown());

    skin::CTButton* link = ButtonAt(window.get(), {817 + 100, 490 + 10});
    ASSERT_NE(link, nullptr);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(100, 10));
    skin::DlgAgreeInfo* agreement = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (agreement = ShownAgreement()) != nullptr; }, 5000));
    // The agreement dialog opens at a fixed screen rectangle, 704 by 413 at (730, 300).
    EXPECT_EQ(agreement->geometry(), QRect(730, 300, 704, 413));
    // The HTML view gets up to 30 s to finish loading.
    ASSERT_TRUE(WaitFor([&] { return agreement->HtmlView()->DocumentReady(); }, 30000));
    ASSERT_TRUE(e2e::WaitShown(agreement));
    QTest::qWait(500);
    e2e::SaveScreenshot(e2e::GrabScreen(), "installer_demo_agreement");
    QTest::mouseClick(agreement->AckButton(), Qt::LeftButton, {}, QPoint(86, 37));
    EXPECT_EQ(ShownAgreement(), nullptr);

    skin::CTButton* install = ButtonAt(window.get(), {655 + 126, 402 + 40});
    ASSERT_NE(install, nullptr);
    QTest::mouseClick(install, Qt::LeftButton, {}, QPoint(126, 40));
    // Clicking Install puts a different button in its place.
    ASSERT_TRUE(WaitFor([&] { return ButtonAt(window.get(), {655 + 126, 402 + 40}) != install; }, 2000))
        << "Pause takes Install's place";
    QTest::qWait(3000);
    shot = e2e::GrabScreen();
    e2e::SaveScreenshot(shot, "installer_demo_progress");
    // Three seconds in, the bar at (306, 363) must have gained red.
    EXPECT_GT(qRed(shot.pixel(origin + QPoint(306, 363))), 60) << "the download bar has started";
    EXPECT_GT(CountLabelText(shot, QRect(origin + QPoint(305, 378), QSize(110, 21))), 10) << "the status line";
    // Destroys the window inside the test, while the application still exists.
    window.reset();
}

}  // namespace
