// A window hidden to the tray whose host then goes away (trayer killed) comes back on screen by
// itself; with a tray host back, closing hides it to the new tray again.
#include <QTest>
#include <gtest/gtest.h>

#include "tests/mainwindow/desktop_program.h"
#include "tests/mainwindow/window_fixture.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/skin_e2e/xvfb_application.h"

namespace e2e {
namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new XvfbApplication("window_tray_gone_e2e_tests"));

class TrayGone : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        home_ = dir_.path() / "desktop";
        fs::create_directories(home_);
        ASSERT_TRUE(StartOpenbox(windowManager_, home_));
    }
    void TearDown() override {
        WindowFixture::TearDown();
        tray_.Stop();
        windowManager_.Stop();
    }

    fs::path home_;
    DesktopProgram windowManager_;
    DesktopProgram tray_;
};

TEST_F(TrayGone, TheWindowComesBackWhenTheTrayHostDies) {
    ASSERT_TRUE(StartTrayer(tray_, home_));
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_TRUE(ClickAt(kCloseButton));
    ASSERT_TRUE(WaitFor([] { return !WindowShown() && TrayIconShown(); }, 10000)) << "hidden to the tray";

    tray_.Stop(/*crash=*/true);
    ASSERT_TRUE(WaitFor([] { return TrayPanel().isEmpty(); }, 10000)) << "the tray host is gone";
    EXPECT_TRUE(WaitFor(WindowShown, 10000)) << "no icon is left to click: the window comes back";
    SaveScreenshot(GrabScreen(), "tray_gone_window_back");
    EXPECT_EQ(process_.state(), QProcess::Running);
    EXPECT_FALSE(fs::exists(dir_.path() / "bin" / "MorvaneDownload.dmp")) << "no crash";

    // A tray host again: the cross hides the window to it, and a left click brings it back.
    ASSERT_TRUE(StartTrayer(tray_, home_));
    QTest::qWait(1000);
    ASSERT_TRUE(ClickAt(kCloseButton));
    ASSERT_TRUE(WaitFor([] { return !WindowShown() && TrayIconShown(); }, 10000)) << "hidden to the new tray";
    QTest::qWait(2500);
    EXPECT_FALSE(WindowShown()) << "the window stays hidden while the tray is there";
    const QPoint at = TrayPanel().center();
    ASSERT_TRUE(Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
    EXPECT_TRUE(WaitFor(WindowShown, 10000));
}

}  // namespace
}  // namespace e2e
