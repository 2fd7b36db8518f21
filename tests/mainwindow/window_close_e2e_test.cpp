// Closing the installer's window on a desktop: a real window manager (openbox), a real tray host
// (trayer) or none at all, and the player's clicks and keys through xdotool.
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/mainwindow/desktop_program.h"
#include "tests/mainwindow/window_fixture.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/skin_e2e/xvfb_application.h"

namespace e2e {
namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new XvfbApplication("window_close_e2e_tests"));

// A point inside kMoreOptionsLabel (origin 739, 536; size 101 x 20): 50 right and 10 down lands
// near its middle. Clicking it gives the main window the keyboard before Alt+F4.
const QPoint kMoreOptionsText(739 + 50, 536 + 10);

// The window id of the visible window called `name` (exact), or an empty text.
QString WindowNamed(const QString& name) {
    // The ^ and $ anchors make the name match exact. The first id printed is returned, and an
    // empty string is returned when xdotool fails or finds nothing.
    QString out;
    if (!Xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}, &out)) return {};
    return out.split('\n', Qt::SkipEmptyParts).value(0);
}

// Answers the installer's quit question from the keyboard ('y' or 'n'), as a player can.
bool Answer(const QString& key) {
    // The quit question is the visible window titled "tips". It is activated with --sync so the
    // key goes to it and not to the main window.
    const QString box = WindowNamed(QStringLiteral("tips"));
    if (box.isEmpty()) return false;
    const bool ok = Xdotool({"windowactivate", "--sync", box}) && Xdotool({"key", key});
    QTest::qWait(500);
    return ok;
}

bool QuitQuestionShown() {
    return !WindowNamed(QStringLiteral("tips")).isEmpty();
}

// Openbox is always running; a tray host is started only by tests that call StartTrayHost.
// TearDown ends the installer first, then the tray, then the window manager.
class WindowClose : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        fs::create_directories(dir_.path() / "desktop");
        ASSERT_TRUE(StartOpenbox(windowManager_, dir_.path() / "desktop"));
    }
    void TearDown() override {
        WindowFixture::TearDown();
        tray_.Stop();
        windowManager_.Stop();
    }

    // A notification area at the bottom right of the screen that takes no room from windows.
    void StartTrayHost() { ASSERT_TRUE(StartTrayer(tray_, dir_.path() / "desktop")) << "trayer's panel is up"; }

    // Clicks the middle of the tray panel, where the installer's icon is expected: button 1 is a
    // left click, 3 a right click. It then waits 300 ms.
    bool ClickTrayIcon(int button) {
        const QPoint at = TrayPanel().center();
        const bool ok =
            Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
        QTest::qWait(300);
        return ok;
    }

    // Starts an install into the test's folder with the archive coming slowly.
    void StartSlowInstall(const std::string& screenshot) {
        StartHosts(DemoSite());
        SlowArchive(131072);  // about 75 s for the archive: the test acts long before it ends
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        ChooseInstallFolder(screenshot);
        ASSERT_TRUE(ClickAt(kPanelButton));
        ASSERT_TRUE(ClickAt(kBigButton));
        // More than 100000 bytes in the partial file shows the download really started before the
        // test closes anything.
        ASSERT_TRUE(WaitFor([&] { return PartialSize() > 100000; }, 60000)) << "the download runs";
    }

    // The download goes on: the partial file grows within a few seconds.
    bool DownloadGoesOn() {
        // Takes a baseline and requires 50000 more bytes within 10 s. At the slow rate used here
        // that is well under a second of transfer, so a paused download fails it.
        const std::uintmax_t before = PartialSize();
        return WaitFor([&] { return PartialSize() > before + 50000; }, 10000);
    }

    // Allows 40 s for the exit, which must be normal with code 0. The 300 ms wait lets the last
    // report arrive before the ids are read, and downinfo.ini must record a [Quit] section. A
    // crash dump in bin would mean the quit was not clean.
    void ExpectQuitRecordedAndEndedWithZero() {
        ASSERT_TRUE(Ended(40000)) << "Yes ends the installer once the Quit report is out";
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0);
        QTest::qWait(300);
        const std::vector<std::string> ids = EventIds();
        ASSERT_FALSE(ids.empty());
        EXPECT_TRUE(AmongTheLast(ids, "Quit")) << "reports go out each on its own: the last few may swap";
        const std::string status = testsupport::ReadFile(install_ / "tmp_download/downinfo.ini");
        EXPECT_NE(status.find("[Quit]"), std::string::npos) << status;
        EXPECT_FALSE(fs::exists(dir_.path() / "bin" / "MorvaneDownload.dmp")) << "no crash";
    }

    DesktopProgram windowManager_;
    DesktopProgram tray_;
};

// With a tray, close hides the window to the icon. A right click on the icon asks to quit: No
// brings the window back and removes the icon. A later left click restores the window but keeps
// the icon. Yes then quits.
TEST_F(WindowClose, TrayNoKeepsTheInstallerAndYesQuitsWithTheQuitReport) {
    ASSERT_NO_FATAL_FAILURE(StartTrayHost());
    ASSERT_NO_FATAL_FAILURE(StartSlowInstall("close_tray_options"));
    ASSERT_TRUE(ClickAt(kCloseButton));
    ASSERT_TRUE(WaitFor([] { return !WindowShown() && TrayIconShown(); }, 10000)) << "hidden to the tray";
    SaveScreenshot(GrabScreen(), "close_tray_icon");

    ASSERT_TRUE(ClickTrayIcon(3));
    ASSERT_TRUE(WaitFor(QuitQuestionShown, 10000)) << "right click asks";
    SaveScreenshot(GrabScreen(), "close_tray_question");
    ASSERT_TRUE(Answer("n"));
    ASSERT_TRUE(WaitFor([] { return WindowShown() && !TrayIconShown(); }, 10000)) << "No: the window, no icon";
    EXPECT_EQ(process_.state(), QProcess::Running);
    EXPECT_FALSE(fs::exists(dir_.path() / "bin" / "MorvaneDownload.dmp")) << "no crash";
    EXPECT_TRUE(DownloadGoesOn());
    SaveScreenshot(GrabScreen(), "close_tray_after_no");

    ASSERT_TRUE(ClickAt(kCloseButton));
    ASSERT_TRUE(WaitFor([] { return !WindowShown() && TrayIconShown(); }, 10000)) << "a second close: the icon again";
    EXPECT_TRUE(DownloadGoesOn());
    ASSERT_TRUE(ClickTrayIcon(1));
    EXPECT_TRUE(WaitFor(WindowShown, 10000)) << "a left click brings the window back";
    EXPECT_TRUE(TrayIconShown()) << "and keeps the icon";
    ASSERT_TRUE(ClickAt(kCloseButton));
    ASSERT_TRUE(WaitFor([] { return !WindowShown(); }, 10000));
    ASSERT_TRUE(ClickTrayIcon(3));
    ASSERT_TRUE(WaitFor(QuitQuestionShown, 10000));
    ASSERT_TRUE(Answer("y"));
    ExpectQuitRecordedAndEndedWithZero();
}

// `before` is the white-pixel baseline in the dialog's title area. Opening the agreement must add
// more than 60 white pixels there, and closing it must bring the count back to within 10 of the
// baseline.
TEST_F(WindowClose, AltF4ChangesNothingInTheWindowOrTheAgreementAndTheInstallFinishes) {
    StartHosts(DemoSite());
    SlowArchive(524288);  // about 20 s for the archive
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    const int before = WhitePixels(GrabScreen(), kAgreementTitle);
    ASSERT_TRUE(ClickAt(kAgreementLink));
    ASSERT_TRUE(WaitFor([&] { return WhitePixels(GrabScreen(), kAgreementTitle) > before + 60; }, 30000));
    // The title is clicked first so that Alt+F4 goes to the agreement dialog, which must stay
    // open.
    ASSERT_TRUE(Xdotool({"mousemove", QString::number(kAgreementTitle.center().x()),
                         QString::number(kAgreementTitle.center().y()), "click", "1", "key", "alt+F4"}));
    QTest::qWait(1000);
    EXPECT_GT(WhitePixels(GrabScreen(), kAgreementTitle), before + 60) << "the agreement stays";
    ASSERT_TRUE(Xdotool({"mousemove", QString::number(kIKnow.x()), QString::number(kIKnow.y()), "click", "1"}));
    ASSERT_TRUE(WaitFor([&] { return WhitePixels(GrabScreen(), kAgreementTitle) <= before + 10; }, 5000));

    ASSERT_NO_FATAL_FAILURE(ChooseInstallFolder("close_altf4_options"));
    ASSERT_TRUE(ClickAt(kPanelButton));
    ASSERT_TRUE(ClickAt(kBigButton));
    ASSERT_TRUE(WaitFor([&] { return PartialSize() > 100000; }, 60000)) << "the download runs";
    // Clicking the label focuses the main window, so this Alt+F4 is aimed at it mid-download.
    ASSERT_TRUE(ClickAt(kMoreOptionsText));
    ASSERT_TRUE(Xdotool({"key", "alt+F4"}));
    QTest::qWait(1000);
    const QImage shot = GrabScreen();
    SaveScreenshot(shot, "close_altf4_downloading");
    EXPECT_GT(OrangePixels(shot, kMoreOptionsLabel), 10) << "the window stays";
    EXPECT_EQ(process_.state(), QProcess::Running);
    EXPECT_TRUE(DownloadGoesOn()) << "in the middle of the download";

    ASSERT_TRUE(Ended(180000)) << "the install finishes";
    EXPECT_EQ(process_.exitCode(), 0);
    QTest::qWait(300);
    ExpectInstalledGame();
    const std::vector<std::string> ids = EventIds();
    // No Quit report, and Play among the last three, shows that Alt+F4 never counted as a quit.
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "Quit"), ids.end());
    EXPECT_TRUE(AmongTheLast(ids, "Play")) << "reports go out each on its own: the last few may swap";
}

// Without a tray host the close button goes straight to the question, and the download keeps
// running while it waits for an answer.
TEST_F(WindowClose, WithoutATrayTheCloseButtonAsksAndNoKeepsTheDownload) {
    ASSERT_NO_FATAL_FAILURE(StartSlowInstall("close_no_tray_options"));
    ASSERT_TRUE(ClickAt(kCloseButton));
    ASSERT_TRUE(WaitFor(QuitQuestionShown, 10000)) << "the close button asks";
    SaveScreenshot(GrabScreen(), "close_no_tray_question");
    EXPECT_TRUE(DownloadGoesOn()) << "while the question waits for an answer";
    ASSERT_TRUE(Answer("n"));
    EXPECT_FALSE(QuitQuestionShown());
    EXPECT_TRUE(WindowShown()) << "No: the window stays";
    EXPECT_EQ(process_.state(), QProcess::Running);
    EXPECT_TRUE(DownloadGoesOn());

    ASSERT_TRUE(ClickAt(kCloseButton));
    ASSERT_TRUE(WaitFor(QuitQuestionShown, 10000));
    ASSERT_TRUE(Answer("y"));
    ExpectQuitRecordedAndEndedWithZero();
}

}  // namespace
}  // namespace e2e
