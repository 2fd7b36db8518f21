// Whole installs with the installer's window on an X server, driven by real pointer and key
// events, against the publisher simulator.
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/mainwindow/window_fixture.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/skin_e2e/xvfb_application.h"

namespace e2e {
namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new XvfbApplication("window_install_e2e_tests"));

using WindowInstall = WindowFixture;

// The full run from one click: the archive is slowed so a shot can catch the bar mid-way, the
// folder is set through the options panel, and the run counts as done only when the installer
// exits by itself, normally and with code 0.
TEST_F(WindowInstall, AClickOnInstallInstallsAndStartsTheGame) {
    StartHosts(DemoSite());
    // A slower archive, so the progress can be seen on the way.
    SlowArchive(1048576);
    StartWindow();
    SaveScreenshot(GrabScreen(), "window_idle");
    ChooseInstallFolder("window_options");
    ASSERT_TRUE(ClickAt(kPanelButton));  // the panel closes again

    ASSERT_TRUE(ClickAt(kBigButton));
    QImage mid;
    // BarFill must be above 0 and below 996 in the same shot, so a shot from before the bar starts
    // to fill is never the one saved; shots are taken for up to 60 seconds.
    ASSERT_TRUE(WaitFor(
        [&] {
            mid = GrabScreen();
            return BarFill(mid) > 0 && BarFill(mid) < 996;
        },
        60000))
        << "the download bar moves";
    SaveScreenshot(mid, "window_downloading");
    // Each strip is a window place moved onto the screen by kOrigin; more than 10 orange pixels in
    // it counts as its text being drawn.
    EXPECT_GT(OrangePixels(mid, QRect(kOrigin + QPoint(305, 378), QSize(110, 21))), 10) << "the status line";
    EXPECT_GT(OrangePixels(mid, QRect(kOrigin + QPoint(500, 378), QSize(205, 21))), 10) << "the amount line";

    ASSERT_TRUE(Ended(180000)) << "the installer ends once the game is started";
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);
    QTest::qWait(300);  // the last reports land
    ExpectInstalledGame();
    const std::vector<std::string> ids = EventIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), "LaunchDler");
    EXPECT_TRUE(AmongTheLast(ids, "Play")) << "reports go out each on its own: the last few may swap";
}

TEST_F(WindowInstall, TheAgreementLinkShowsTheAgreementAndIKnowHidesIt) {
    StartHosts(DemoSite());
    StartWindow();
    // The title area's white pixels are counted at idle so both checks are relative to them: more
    // than 60 above this count means shown, and at most 10 above it means hidden again.
    const int before = WhitePixels(GrabScreen(), kAgreementTitle);
    ASSERT_TRUE(ClickAt(kAgreementLink));
    QImage shot;
    ASSERT_TRUE(WaitFor(
        [&] {
            shot = GrabScreen();
            return WhitePixels(shot, kAgreementTitle) > before + 60;
        },
        30000))
        << "the agreement's title shows";
    QTest::qWait(500);  // the page's scroll bar settles
    SaveScreenshot(GrabScreen(), "window_agreement");

    const QPoint at = kIKnow;
    // kIKnow is already a screen point, so xdotool moves there and clicks button 1 with no kOrigin
    // added.
    ASSERT_TRUE(Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
    EXPECT_TRUE(WaitFor([&] { return WhitePixels(GrabScreen(), kAgreementTitle) <= before + 10; }, 5000))
        << "I Know hides the agreement";
    EXPECT_EQ(process_.state(), QProcess::Running) << "and the installer stays";
}

TEST_F(WindowInstall, PauseAndContinueResumeTheDownload) {
    StartHosts(DemoSite());
    SlowArchive(262144);
    StartWindow();
    ChooseInstallFolder("window_options_second_run");
    ASSERT_TRUE(ClickAt(kBigButton));  // Install
    ASSERT_TRUE(WaitFor([&] { return PartialSize() > 200000; }, 60000));
    ASSERT_TRUE(ClickAt(kBigButton));  // Pause sits where Install was
    // The first wait lets data already under way land before the size is taken; over the second
    // wait the partial file must not grow at all.
    QTest::qWait(1500);
    const std::uintmax_t paused = PartialSize();
    QTest::qWait(1500);
    EXPECT_EQ(PartialSize(), paused) << "nothing arrives while paused";
    SaveScreenshot(GrabScreen(), "window_paused");

    primary().ClearFaults();
    cdn().ClearFaults();
    ASSERT_TRUE(ClickAt(kBigButton));  // Continue
    ASSERT_TRUE(Ended(180000)) << "the continued install finishes";
    EXPECT_EQ(process_.exitCode(), 0);
    QTest::qWait(300);
    ExpectInstalledGame();
    // The two hosts' last Range headers are joined, so whichever host served the resumed request
    // supplies it; for "bytes=262144-" the text from offset 6 is "262144-", which stoull reads as
    // 262144, and that offset must be at least the size on disk at the pause.
    const std::string range = primary().LastRange("/en_my/1/morvane.7z") + cdn().LastRange("/1/morvane.7z");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << "the download resumed: " << range;
    EXPECT_GE(std::stoull(range.substr(6)), paused);
    const std::vector<std::string> ids = EventIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Pause"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Continue"), ids.end());
}

// A Windows game on a machine without wine: the run ends in the skinned box, nothing of the finish
// is written and the installer stays for a try after installing wine.
TEST_F(WindowInstall, AWindowsGameWithoutWineEndsInTheSkinnedBox) {
    // The demo site is copied and its archive rebuilt with a Windows program added, so the game
    // cannot start without wine.
    const fs::path site = dir_.path() / "site", make = dir_.path() / "make";
    CopySite(DemoSite(), site);
    fs::create_directories(make);
    // The explicit length of 8 keeps the NUL bytes inside the literal, which would otherwise end
    // the string at its first NUL; 120 zero bytes follow.
    testsupport::WriteFile(make / "play.exe", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(120, '\0'));
    fs::copy_file(DemoSite() / "en_my/1/morvane.7z", make / "game.7z");
    QProcess sevenZip;
    // 7z a adds play.exe to the copied archive in place; -bd turns off progress output and -y
    // answers yes to any question.
    sevenZip.start("/usr/bin/7z", {"a", "-bd", "-y", QString::fromStdString((make / "game.7z").string()),
                                   QString::fromStdString((make / "play.exe").string())});
    ASSERT_TRUE(sevenZip.waitForFinished(60000) && sevenZip.exitCode() == 0);
    ServeListedArchive(site, testsupport::ReadFile(make / "game.7z"));
    StartHosts(site);
    const fs::path noWine = dir_.path() / "bin";  // a PATH with nothing on it
    fs::create_directories(noWine);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH names only the empty folder while StartWindow runs and is restored right after, so only
    // the installer started there runs without wine on its PATH.
    setenv("PATH", noWine.c_str(), 1);
    StartWindow();
    setenv("PATH", path.c_str(), 1);
    ChooseInstallFolder("window_options_windows_game");
    ASSERT_TRUE(ClickAt(kPanelButton));
    ASSERT_TRUE(ClickAt(kBigButton));
    QString box;
    ASSERT_TRUE(WaitFor(
        [&] {
            // The box counts as up only when xdotool finds a visible window named exactly tips and
            // prints at least one window id.
            return Xdotool({"search", "--onlyvisible", "--name", "^tips$"}, &box) && !box.trimmed().isEmpty();
        },
        90000))
        << "the box comes up";
    SaveScreenshot(GrabScreen(), "window_game_cannot_start");
    EXPECT_EQ(process_.state(), QProcess::Running) << "no end as if the game had started";
    EXPECT_FALSE(fs::exists(home_ / "Desktop/Orvandel Online.desktop"));
    EXPECT_FALSE(fs::exists(install_ / "played.txt"));
    const std::vector<std::string> ids = EventIds();
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "Play"), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "Ready2Play"), ids.end());
}

}  // namespace
}  // namespace e2e
