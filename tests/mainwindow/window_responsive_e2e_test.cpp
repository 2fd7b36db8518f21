// The window keeps drawing and answering while the install's end waits: on a desktop trust mark
// that is slow to come (a gio on PATH that sleeps) and on a report host that never answers, so
// the Play report is waited for until its sender gives up on a reply.
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/mainwindow/desktop_program.h"
#include "tests/mainwindow/window_fixture.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/skin_e2e/xvfb_application.h"
#include "tests/support/scripted_server.h"

namespace e2e {
namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new XvfbApplication("window_responsive_e2e_tests"));

constexpr int kGioSleepSeconds = 4;  // under the installer's limit for the trust mark

const QRect kInstallToLabel(kOrigin + QPoint(517, 588), QSize(63, 30));

QString WindowNamed(const QString& name) {
    QString out;
    if (!Xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}, &out)) return {};
    return out.split('\n', Qt::SkipEmptyParts).value(0);
}

bool QuitQuestionShown() {
    return !WindowNamed(QStringLiteral("tips")).isEmpty();
}

// Answers the quit question from the keyboard, as a player can.
bool Answer(const QString& key) {
    const QString box = WindowNamed(QStringLiteral("tips"));
    if (box.isEmpty()) return false;
    return Xdotool({"windowactivate", "--sync", box}) && Xdotool({"key", key});
}

class WindowResponsive : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        fs::create_directories(dir_.path() / "desktop");
        ASSERT_TRUE(StartOpenbox(windowManager_, dir_.path() / "desktop"));
    }
    void TearDown() override {
        WindowFixture::TearDown();
        windowManager_.Stop();
    }

    // A gio that marks its start, sleeps and marks its end.
    fs::path SlowGio() {
        fs::path bin = dir_.path() / "slow-gio";
        fs::create_directories(bin);
        testsupport::WriteFile(bin / "gio", "#!/bin/sh\ntouch '" + (dir_.path() / "gio.started").string() +
                                                "'\nsleep " + std::to_string(kGioSleepSeconds) + "\ntouch '" +
                                                (dir_.path() / "gio.ended").string() + "'\n");
        fs::permissions(bin / "gio", fs::perms::owner_all);
        return bin;
    }
    bool GioStarted() const { return fs::exists(dir_.path() / "gio.started"); }
    bool GioEnded() const { return fs::exists(dir_.path() / "gio.ended"); }
    bool GameStarted() const { return fs::exists(install_ / "played.txt"); }

    DesktopProgram windowManager_;
};

TEST_F(WindowResponsive, TheWindowAnswersWhileTheTrustMarkAndThePlayReportAreWaitedFor) {
    StartHosts(DemoSite());
    // Reports go to a host that takes them in and never answers.
    testsupport::ScriptedServer silentReports({testsupport::ScriptedReply{"", false, true, false}});
    setenv("MORVANE_REPORT_HOST", ("127.0.0.1:" + std::to_string(silentReports.port())).c_str(), 1);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (SlowGio().string() + ":" + path).c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    setenv("PATH", path.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(ChooseInstallFolder("responsive_options"));
    ASSERT_TRUE(ClickAt(kPanelButton));  // the panel closes
    ASSERT_TRUE(WaitFor([&] { return OrangePixels(GrabScreen(), kInstallToLabel) <= 10; }, 5000));
    ASSERT_TRUE(ClickAt(kBigButton));

    // The trust mark: the window opens its options panel, drawn, while gio still sleeps.
    ASSERT_TRUE(WaitFor([&] { return GioStarted(); }, 120000)) << "the install reaches its desktop entry";
    ASSERT_TRUE(ClickAt(kPanelButton));
    EXPECT_TRUE(WaitFor([&] { return OrangePixels(GrabScreen(), kInstallToLabel) > 10 || GioEnded(); }, 10000));
    EXPECT_FALSE(GioEnded()) << "the panel was drawn while the trust mark was still being made";
    SaveScreenshot(GrabScreen(), "responsive_trust_mark");

    // The Play report's wait: the cross asks the quit question at once and No keeps the install.
    ASSERT_TRUE(WaitFor([&] { return GioEnded(); }, 20000));
    QTest::qWait(300);
    ASSERT_FALSE(GameStarted()) << "the Play report is still waited for";
    ASSERT_TRUE(ClickAt(kCloseButton));
    EXPECT_TRUE(WaitFor(QuitQuestionShown, 5000)) << "the cross asks during the wait";
    EXPECT_FALSE(GameStarted()) << "asked while the Play report was still waited for";
    SaveScreenshot(GrabScreen(), "responsive_play_wait_question");
    ASSERT_TRUE(Answer("n"));
    EXPECT_TRUE(WaitFor([] { return !QuitQuestionShown(); }, 5000));
    EXPECT_EQ(process_.state(), QProcess::Running);

    // The wait ends without an answer: the game starts all the same and the installer ends.
    ASSERT_TRUE(Ended(90000));
    EXPECT_EQ(process_.exitCode(), 0);
    ExpectInstalledGame();
    EXPECT_GE(silentReports.Accepted(), 1) << "the reports went to the silent host";
}

}  // namespace
}  // namespace e2e
