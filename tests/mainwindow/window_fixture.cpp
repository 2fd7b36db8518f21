/*
 * Desktop-level helpers and the WindowFixture steps for driving the installer's window through
 * xdotool and judging it from screen pixels. Points and areas are given in window coordinates and
 * shifted by kOrigin onto the screen. StartWindow runs a copy of the program from the test's
 * folder and returns once its orange "More Options" label is drawn. ChooseInstallFolder,
 * SlowArchive and PartialSize then set up and watch an install, and TearDown kills the program
 * before the base fixture cleans up.
 */
#include "tests/mainwindow/window_fixture.h"

#include <QProcessEnvironment>
#include <QTest>

#include "tests/skin_e2e/screen_probe.h"
#include "tests/support/temp_dir.h"

namespace e2e {

// Waits at most 10 s for xdotool. Success needs a normal exit with code 0, and the output is
// copied even when the call failed.
bool Xdotool(const QStringList& arguments, QString* output) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool ok = tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (output) *output = QString::fromUtf8(tool.readAllStandardOutput());
    return ok;
}

// Window point plus kOrigin, which is (121, 140) for a 1357 x 719 window centred on 1600 x 1000.
// For example, kCloseButton (1331, 26) is clicked at screen (1452, 166).
bool ClickAt(QPoint inWindow, int button) {
    const QPoint at = kOrigin + inWindow;
    const bool ok =
        Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
    QTest::qWait(300);
    return ok;
}

// A pixel counts as orange when red > 200, green > 130 and blue < 130.
int OrangePixels(const QImage& shot, const QRect& area) {
    return CountPixels(shot, area, [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 130 && qBlue(p) < 130; });
}

int WhitePixels(const QImage& shot, const QRect& area) {
    return CountPixels(shot, area, [](QRgb p) { return qGray(p) > 245; });
}

// Scans one screen row, window y 363, across 996 columns from window x 303. It returns the
// position just past the rightmost pixel with red > 60, not a count: red up to column 99 gives
// 100, and a lone red pixel at column 500 gives 501.
int BarFill(const QImage& shot) {
    int filled = 0;
    for (int x = 0; x < 996; ++x) {
        const QRgb p = shot.pixel(kOrigin + QPoint(303 + x, 363));
        if (qRed(p) > 60) filled = x + 1;
    }
    return filled;
}

// More than 10 orange pixels in the label's area. The check is false while the window is hidden,
// for example in the tray.
bool WindowShown() {
    return OrangePixels(GrabScreen(), kMoreOptionsLabel) > 10;
}

// The program is killed, with up to 10 s to exit, before the base fixture's teardown runs.
void WindowFixture::TearDown() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
    InstallFixture::TearDown();
}

void WindowFixture::StartWindow() {
    fs::create_directories(dir_.path() / "bin" / "Games" / "Halvorn");  // parents of the default folder
    const fs::path program = dir_.path() / "bin" / "morvane-downloader";
    // Copied only when absent, so a second StartWindow in the same test reuses the copy.
    if (!fs::exists(program)) fs::copy_file(testsupport::BuildDir() / "bin" / "morvane-downloader", program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // /dev/null as the mount list gives the empty drive table, and TMPDIR keeps temporary files
    // inside the test's folder.
    env.insert(QStringLiteral("MORVANE_MOUNTS"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(dir_.str()));
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(QString::fromStdString((dir_.path() / "window.out").string()));
    process_.setStandardErrorFile(QString::fromStdString((dir_.path() / "window.err").string()));
    process_.start(QString::fromStdString(program.string()), {});
    ASSERT_TRUE(process_.waitForStarted(10000));
    // The window is up when its "More Options" label is drawn.
    ASSERT_TRUE(WaitFor(WindowShown, 30000));
    // Drawing the label can come before the window takes input; the extra 1.5 s settles it before
    // the first click.
    QTest::qWait(1500);
}

void WindowFixture::ChooseInstallFolder(const std::string& screenshot) {
    ASSERT_TRUE(ClickAt(kPanelButton));
    ASSERT_TRUE(ClickAt(kInstallToBox));
    // Ctrl+A selects the box's current path so the typed folder replaces it; --clearmodifiers
    // keeps held keys from changing the shortcut.
    ASSERT_TRUE(Xdotool({"key", "--clearmodifiers", "ctrl+a"}));
    ASSERT_TRUE(Xdotool({"type", "--delay", "5", QString::fromStdString(install_.string() + "/")}));
    QTest::qWait(500);
    const QImage shot = GrabScreen();
    SaveScreenshot(shot, screenshot);
    // Orange text beside the box and along the disk space line shows the options panel is open and
    // the path was taken.
    EXPECT_GT(OrangePixels(shot, QRect(kOrigin + QPoint(517, 588), QSize(63, 30))), 10) << "Install To:";
    EXPECT_GT(OrangePixels(shot, QRect(kOrigin + QPoint(527, 641), QSize(553, 20))), 40) << "the disk space line";
}

// Both the primary host's path and the CDN's path are throttled, so a switch between hosts does
// not speed the archive up.
void WindowFixture::SlowArchive(int bytesPerSecond) {
    const std::string rate = "rate=" + std::to_string(bytesPerSecond);
    primary().SetFault("/en_my/1/morvane.7z", rate);
    cdn().SetFault("/1/morvane.7z", rate);
}

std::uintmax_t WindowFixture::PartialSize() const {
    std::error_code ec;
    const auto size = fs::file_size(install_ / "tmp_download/morvane.7z.kv!", ec);
    // 0 when the partial file does not exist yet or cannot be read.
    return ec ? std::uintmax_t{0} : size;
}

void WindowFixture::ExpectInstalledGame() {
    ExpectGameFilesAndPackages();
    const std::string played = testsupport::ReadFile(install_ / "played.txt");
    // play.exe's record must name the install folder on a line of its own, as "folder=<path>"
    // followed by a newline.
    EXPECT_NE(played.find("folder=" + install_.string() + "\n"), std::string::npos) << "play.exe ran: " << played;
    const std::string entry = testsupport::ReadFile(home_ / "Desktop/Orvandel Online.desktop");
    EXPECT_NE(entry.find(install_.string()), std::string::npos) << entry;
}

}  // namespace e2e
