// The installer's window with the keyboard alone: openbox as the window manager, key events
// through xdotool and not one pointer event, from agreeing to the game started, and the quit
// question answered by keys.
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/mainwindow/desktop_program.h"
#include "tests/mainwindow/window_fixture.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/skin_e2e/xvfb_application.h"

namespace e2e {
namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new XvfbApplication("window_keyboard_e2e_tests"));

// Places in the window.
const QRect kAgreeBox(576, 482, 39, 31);
const QRect kBigButtonPlace(655, 402, 253, 80);
const QRect kInstallToLabel(517, 588, 63, 30);

QRect OnScreen(const QRect& inWindow) {
    return QRect(kOrigin + inWindow.topLeft(), inWindow.size());
}

// Presses keys one after the other, as a player would, then lets the window catch up.
bool Keys(const QStringList& keys) {
    const bool ok = Xdotool(QStringList{"key", "--delay", "200"} + keys);
    QTest::qWait(600);
    return ok;
}

// Pixels of the gold focus mark along the edge of a control.
int MarkPixels(const QImage& shot, const QRect& place) {
    const QRect r = OnScreen(place);
    return OrangePixels(shot, r) - OrangePixels(shot, r.adjusted(3, 3, -3, -3));
}

QImage AgreeBoxInside(const QImage& shot) {
    return shot.copy(OnScreen(kAgreeBox).adjusted(4, 4, -4, -4));
}

bool AgreementShown(int before) {
    return WhitePixels(GrabScreen(), kAgreementTitle) > before + 60;
}

bool PanelShown() {
    return OrangePixels(GrabScreen(), OnScreen(kInstallToLabel)) > 10;
}

bool QuitQuestionShown() {
    QString out;
    return Xdotool({"search", "--onlyvisible", "--name", "^tips$"}, &out) && !out.trimmed().isEmpty();
}

class WindowKeyboard : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(StartOpenbox(windowManager_, dir_.path() / "desktop"));
    }
    void TearDown() override {
        WindowFixture::TearDown();
        windowManager_.Stop();
    }

    // The window opens with the keyboard (openbox gives it to a new window).
    void StartWindowWithKeyboard() {
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        ASSERT_TRUE(WaitFor([] { return ActiveWindowName() == QStringLiteral("Orvandel"); }, 10000))
            << "active: " << ActiveWindowName().toStdString();
    }

    // From the Install button: the options panel, the folder typed, the panel closed; then back
    // to Install and Enter. Tab order: Install, agree box, agreement, options, Install To box.
    void InstallByKeys() {
        ASSERT_TRUE(Keys({"Tab", "Tab", "Tab", "space"}));
        ASSERT_TRUE(WaitFor(PanelShown, 5000)) << "Space on More Options opens the panel";
        ASSERT_TRUE(Keys({"Tab", "ctrl+a"}));
        ASSERT_TRUE(Xdotool({"type", "--delay", "5", QString::fromStdString(install_.string() + "/")}));
        QTest::qWait(500);
        SaveScreenshot(GrabScreen(), "keyboard_options");
        ASSERT_TRUE(Keys({"shift+Tab", "space"}));
        ASSERT_TRUE(WaitFor([] { return !PanelShown(); }, 5000)) << "Space on the panel's button closes it";
        ASSERT_TRUE(Keys({"shift+Tab", "shift+Tab", "shift+Tab", "Return"}));
    }

    DesktopProgram windowManager_;
};

TEST_F(WindowKeyboard, AgreeInstallPauseContinueAndTheGameStartsWithKeysAlone) {
    StartHosts(DemoSite());
    SlowArchive(262144);
    ASSERT_NO_FATAL_FAILURE(StartWindowWithKeyboard());
    const QImage idle = GrabScreen();
    EXPECT_LT(MarkPixels(idle, kBigButtonPlace), 10) << "no focus mark before the keyboard is used";
    EXPECT_LT(MarkPixels(idle, kAgreeBox), 10);

    ASSERT_TRUE(Keys({"Tab"}));  // from Install to the agree box
    const QImage ticked = GrabScreen();
    SaveScreenshot(ticked, "keyboard_focus_agree_box");
    EXPECT_GT(MarkPixels(ticked, kAgreeBox), 60) << "the focus mark around the agree box";
    ASSERT_TRUE(Keys({"space"}));
    const QImage unticked = GrabScreen();
    EXPECT_NE(AgreeBoxInside(unticked), AgreeBoxInside(ticked)) << "Space unticks the box";
    ASSERT_TRUE(Keys({"Return", "Escape"}));
    EXPECT_EQ(AgreeBoxInside(GrabScreen()), AgreeBoxInside(unticked)) << "Enter and Escape leave the box alone";
    ASSERT_TRUE(Keys({"space"}));
    EXPECT_EQ(AgreeBoxInside(GrabScreen()), AgreeBoxInside(ticked)) << "Space ticks it again";

    const int before = WhitePixels(GrabScreen(), kAgreementTitle);
    ASSERT_TRUE(Keys({"Tab", "Return"}));
    ASSERT_TRUE(WaitFor([&] { return AgreementShown(before); }, 30000)) << "Enter on the agreement link shows it";
    ASSERT_TRUE(WaitFor([] { return ActiveWindowName() != QStringLiteral("Orvandel"); }, 5000))
        << "the agreement takes the keyboard";
    ASSERT_TRUE(Keys({"Escape", "Tab", "Tab"}));
    const QImage agreement = GrabScreen();
    SaveScreenshot(agreement, "keyboard_agreement");
    EXPECT_TRUE(AgreementShown(before)) << "Escape does not close it and Tab stays on I Know";
    EXPECT_GT(MarkPixels(agreement, QRect(kIKnow - QPoint(86, 37) - kOrigin, QSize(173, 75))), 100)
        << "the focus mark around I Know";
    ASSERT_TRUE(Keys({"Return"}));
    ASSERT_TRUE(WaitFor([&] { return !AgreementShown(before + 10); }, 5000)) << "Enter on I Know hides it";
    ASSERT_TRUE(WaitFor([] { return ActiveWindowName() == QStringLiteral("Orvandel"); }, 5000));
    ASSERT_TRUE(Keys({"shift+Tab", "shift+Tab"}));  // back from the agreement link to Install

    ASSERT_NO_FATAL_FAILURE(InstallByKeys());
    ASSERT_TRUE(WaitFor([&] { return PartialSize() > 200000; }, 60000)) << "Enter on Install starts the install";
    const QImage running = GrabScreen();
    SaveScreenshot(running, "keyboard_downloading");
    EXPECT_GT(MarkPixels(running, kBigButtonPlace), 100) << "Pause, where Install was, has the focus";

    ASSERT_TRUE(Keys({"space"}));  // Pause
    QTest::qWait(1500);
    const std::uintmax_t paused = PartialSize();
    QTest::qWait(1500);
    EXPECT_EQ(PartialSize(), paused) << "Space on Pause pauses";
    primary().ClearFaults();
    cdn().ClearFaults();
    ASSERT_TRUE(Keys({"Return"}));  // Continue
    ASSERT_TRUE(Ended(180000)) << "the continued install finishes and starts the game";
    EXPECT_EQ(process_.exitCode(), 0);
    QTest::qWait(300);
    ExpectInstalledGame();
    const std::vector<std::string> ids = EventIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Pause"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Continue"), ids.end());
    EXPECT_TRUE(AmongTheLast(ids, "Play")) << "reports go out each on its own: the last few may swap";
}

TEST_F(WindowKeyboard, TheQuitQuestionIsAskedAndAnsweredWithKeys) {
    StartHosts(DemoSite());
    SlowArchive(131072);  // the install runs for the whole test
    ASSERT_NO_FATAL_FAILURE(StartWindowWithKeyboard());
    ASSERT_NO_FATAL_FAILURE(InstallByKeys());  // the window opens with the focus on Install
    ASSERT_TRUE(WaitFor([&] { return PartialSize() > 100000; }, 60000)) << "the download runs";

    // From Pause backwards round the window to the cross in its corner; no tray here: it asks.
    ASSERT_TRUE(Keys({"shift+Tab", "space"}));
    ASSERT_TRUE(WaitFor(QuitQuestionShown, 10000)) << "Space on the cross asks";
    SaveScreenshot(GrabScreen(), "keyboard_quit_question");
    ASSERT_TRUE(Keys({"Escape"}));
    EXPECT_TRUE(WaitFor([] { return !QuitQuestionShown(); }, 5000)) << "Escape answers No";
    EXPECT_TRUE(WindowShown());
    EXPECT_EQ(process_.state(), QProcess::Running);
    const std::uintmax_t before = PartialSize();
    EXPECT_TRUE(WaitFor([&] { return PartialSize() > before + 50000; }, 10000)) << "the download goes on";

    ASSERT_TRUE(WaitFor([] { return ActiveWindowName() == QStringLiteral("Orvandel"); }, 5000));
    ASSERT_TRUE(Keys({"space"}));  // the cross still has the focus
    ASSERT_TRUE(WaitFor(QuitQuestionShown, 10000));
    ASSERT_TRUE(Keys({"Tab", "space"}));  // from No to Yes
    ASSERT_TRUE(Ended(40000)) << "Yes ends the installer once the Quit report is out";
    EXPECT_EQ(process_.exitCode(), 0);
    QTest::qWait(300);
    EXPECT_TRUE(AmongTheLast(EventIds(), "Quit"));
    const std::string status = testsupport::ReadFile(install_ / "tmp_download/downinfo.ini");
    EXPECT_NE(status.find("[Quit]"), std::string::npos) << status;
}

}  // namespace
}  // namespace e2e
