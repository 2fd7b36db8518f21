// Whole installs with the installer's window on an X server, driven by real pointer and key
// events, against the publisher simulator.
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e_headless/install_fixture.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/skin_e2e/xvfb_application.h"

namespace e2e {
namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new XvfbApplication("window_install_e2e_tests"));

// Where the window sits: centred on the 1600 x 1000 screen.
const QPoint kOrigin((1600 - 1357) / 2, (1000 - 719) / 2);
const QPoint kBigButton(655 + 126, 402 + 40);
const QPoint kPanelButton(842 + 37, 540 + 8);
const QPoint kInstallToBox(586 + 200, 590 + 13);
const QPoint kAgreementLink(817 + 100, 490 + 10);
// The agreement dialog is placed at (730, 300) on the screen; its I Know plate at (275, 335) in it.
const QRect kAgreementTitle(730 + 180, 300 + 15, 340, 40);
const QPoint kIKnow(730 + 275 + 86, 300 + 335 + 37);

// xdotool with its arguments; true when it succeeded.
bool Xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool ClickAt(QPoint inWindow) {
    const QPoint at = kOrigin + inWindow;
    const bool ok = Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    QTest::qWait(300);
    return ok;
}

int OrangePixels(const QImage& shot, const QRect& area) {
    // the labels' orange-gold text
    return CountPixels(shot, area, [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 130 && qBlue(p) < 130; });
}

int WhitePixels(const QImage& shot, const QRect& area) {
    return CountPixels(shot, area, [](QRgb p) { return qGray(p) > 245; });
}

// How far the download bar is filled on the screen, in pixels from its left end.
int BarFill(const QImage& shot) {
    int filled = 0;
    for (int x = 0; x < 996; ++x) {
        const QRgb p = shot.pixel(kOrigin + QPoint(303 + x, 363));
        if (qRed(p) > 60) filled = x + 1;
    }
    return filled;
}

class WindowInstall : public InstallFixture {
protected:
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
        InstallFixture::TearDown();
    }

    // Starts the window from a folder of its own (it makes its current directory there) with an
    // empty drive table, so nothing is created outside the test's folder.
    void StartWindow() {
        fs::create_directories(dir_.path() / "bin" / "Games" / "Halvorn");  // parents of the default folder
        const fs::path program = dir_.path() / "bin" / "morvane-downloader";
        if (!fs::exists(program)) fs::copy_file(testsupport::BuildDir() / "bin" / "morvane-downloader", program);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MORVANE_MOUNTS"), QStringLiteral("/dev/null"));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(dir_.str()));
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(QString::fromStdString((dir_.path() / "window.out").string()));
        process_.setStandardErrorFile(QString::fromStdString((dir_.path() / "window.err").string()));
        process_.start(QString::fromStdString(program.string()), {});
        ASSERT_TRUE(process_.waitForStarted(10000));
        // The window is up when its "More Options" label is drawn.
        ASSERT_TRUE(WaitFor([] { return OrangePixels(GrabScreen(), QRect(kOrigin + QPoint(739, 536), QSize(101, 20))) > 10; },
                            30000));
        QTest::qWait(1500);
    }

    // Opens the options panel and types the install folder into the Install To box.
    void ChooseInstallFolder(const std::string& name) {
        ASSERT_TRUE(ClickAt(kPanelButton));
        ASSERT_TRUE(ClickAt(kInstallToBox));
        ASSERT_TRUE(Xdotool({"key", "--clearmodifiers", "ctrl+a"}));
        ASSERT_TRUE(Xdotool({"type", "--delay", "5", QString::fromStdString(install_.string() + "/")}));
        QTest::qWait(500);
        const QImage shot = GrabScreen();
        SaveScreenshot(shot, name);
        EXPECT_GT(OrangePixels(shot, QRect(kOrigin + QPoint(517, 588), QSize(63, 30))), 10) << "Install To:";
        EXPECT_GT(OrangePixels(shot, QRect(kOrigin + QPoint(527, 641), QSize(553, 20))), 40) << "the disk space line";
    }

    bool Ended(int ms) { return process_.state() == QProcess::NotRunning || process_.waitForFinished(ms); }

    void ExpectInstalledGame() {
        ExpectGameFilesAndPackages();
        const std::string played = testsupport::ReadFile(install_ / "played.txt");
        EXPECT_NE(played.find("folder=" + install_.string() + "\n"), std::string::npos) << "play.exe ran: " << played;
        const std::string entry = testsupport::ReadFile(home_ / "Desktop/Orvandel Online.desktop");
        EXPECT_NE(entry.find(install_.string()), std::string::npos) << entry;
    }

    QProcess process_;
};

TEST_F(WindowInstall, AClickOnInstallInstallsAndStartsTheGame) {
    StartHosts(DemoSite());
    // A slower archive, so the progress can be seen on the way.
    primary().SetFault("/en_my/1/morvane.7z", "rate=1048576");
    cdn().SetFault("/1/morvane.7z", "rate=1048576");
    StartWindow();
    SaveScreenshot(GrabScreen(), "window_idle");
    ChooseInstallFolder("window_options");
    ASSERT_TRUE(ClickAt(kPanelButton));  // the panel closes again

    ASSERT_TRUE(ClickAt(kBigButton));
    QImage mid;
    ASSERT_TRUE(WaitFor([&] { mid = GrabScreen(); return BarFill(mid) > 0 && BarFill(mid) < 996; }, 60000))
        << "the download bar moves";
    SaveScreenshot(mid, "window_downloading");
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
    EXPECT_EQ(ids.back(), "Play");
}

TEST_F(WindowInstall, TheAgreementLinkShowsTheAgreementAndIKnowHidesIt) {
    StartHosts(DemoSite());
    StartWindow();
    const int before = WhitePixels(GrabScreen(), kAgreementTitle);
    ASSERT_TRUE(ClickAt(kAgreementLink));
    QImage shot;
    ASSERT_TRUE(WaitFor([&] { shot = GrabScreen(); return WhitePixels(shot, kAgreementTitle) > before + 60; }, 30000))
        << "the agreement's title shows";
    QTest::qWait(500);  // the page's scroll bar settles
    SaveScreenshot(GrabScreen(), "window_agreement");

    const QPoint at = kIKnow;
    ASSERT_TRUE(Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
    EXPECT_TRUE(WaitFor([&] { return WhitePixels(GrabScreen(), kAgreementTitle) <= before + 10; }, 5000))
        << "I Know hides the agreement";
    EXPECT_EQ(process_.state(), QProcess::Running) << "and the installer stays";
}

TEST_F(WindowInstall, PauseAndContinueResumeTheDownload) {
    StartHosts(DemoSite());
    primary().SetFault("/en_my/1/morvane.7z", "rate=262144");
    cdn().SetFault("/1/morvane.7z", "rate=262144");
    StartWindow();
    ChooseInstallFolder("window_options_second_run");
    ASSERT_TRUE(ClickAt(kBigButton));  // Install
    const fs::path partial = install_ / "tmp_download/morvane.7z.kv!";
    auto partialSize = [&] {
        std::error_code ec;
        const auto size = fs::file_size(partial, ec);
        return ec ? std::uintmax_t{0} : size;
    };
    ASSERT_TRUE(WaitFor([&] { return partialSize() > 200000; }, 60000));
    ASSERT_TRUE(ClickAt(kBigButton));  // Pause sits where Install was
    QTest::qWait(1500);
    const std::uintmax_t paused = partialSize();
    QTest::qWait(1500);
    EXPECT_EQ(partialSize(), paused) << "nothing arrives while paused";
    SaveScreenshot(GrabScreen(), "window_paused");

    primary().ClearFaults();
    cdn().ClearFaults();
    ASSERT_TRUE(ClickAt(kBigButton));  // Continue
    ASSERT_TRUE(Ended(180000)) << "the continued install finishes";
    EXPECT_EQ(process_.exitCode(), 0);
    QTest::qWait(300);
    ExpectInstalledGame();
    const std::string range = primary().LastRange("/en_my/1/morvane.7z") + cdn().LastRange("/1/morvane.7z");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << "the download resumed: " << range;
    EXPECT_GE(std::stoull(range.substr(6)), paused);
    const std::vector<std::string> ids = EventIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Pause"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Continue"), ids.end());
}

}  // namespace
}  // namespace e2e
