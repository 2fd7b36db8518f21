// The agreement is a transient window of the installer's window, so a compositor that places
// windows itself (Wayland) puts it over the installer. Run offscreen and once under weston.
#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "skin/dlg_agree_info.h"
#include "skin/shared_images.h"
#include "skin/web_engine_setup.h"
#include "tests/support/temp_dir.h"

namespace {

// Sets up the whole test binary once. It picks offscreen unless wayland was already chosen, points
// TMPDIR at a temp directory that lives as long as the environment, and prepares the web engine
// process before the QApplication is built. TearDown deletes the QApplication.
class Platform : public ::testing::Environment {
public:
    void SetUp() override {
        if (qgetenv("QT_QPA_PLATFORM") != "wayland") qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TMPDIR", QByteArray::fromStdString(tmp_.str()));
        skin::PrepareWebEngineProcess();
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override { delete app_; }

private:
    // The argv strings and argc are members because QApplication keeps references to them, so they
    // must outlive it.
    char name_[24] = "agreement_parent_tests";
    char* argv_[2] = {name_, nullptr};
    int argc_ = 1;
    testsupport::TempDir tmp_;
    QApplication* app_ = nullptr;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Platform);

// The screen as weston shows it, through weston-screenshooter (weston runs with --debug).
QImage WestonScreenshot() {
    testsupport::TempDir dir;
    QProcess shooter;
    shooter.setWorkingDirectory(QString::fromStdString(dir.str()));
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    // weston-screenshooter gets 15 seconds. If it overruns, it is killed and given 5 more to exit,
    // and a null image is returned.
    if (!shooter.waitForFinished(15000)) {
        shooter.kill();
        shooter.waitForFinished(5000);
        return {};
    }
    // The first file in the fresh directory that loads as an image is taken as the screenshot.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        QImage shot(QString::fromStdString(entry.path().string()));
        if (!shot.isNull()) return shot.convertToFormat(QImage::Format_RGB32);
    }
    return {};
}

// Only every second pixel in each direction is tested, and each match is joined in as a 1x1 rect.
// The bounds can therefore miss the last row or column, and they are empty when nothing matches.
QRect Bounds(const QImage& shot, const std::function<bool(QRgb)>& match) {
    QRect bounds;
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2) {
            if (match(shot.pixel(x, y))) bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

TEST(AgreementParent, TheAgreementIsATransientWindowOfTheInstallersWindow) {
    QWidget layer;  // the artwork's window
    layer.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    layer.resize(1357, 719);
    // The child widget has Qt::Window, so it gets its own top-level window. Its green fill is what
    // the screenshot looks for to find the installer.
    auto* companion = new QWidget(&layer, Qt::Window | Qt::FramelessWindowHint);  // the controls' window
    companion->resize(1357, 719);
    QPalette green = companion->palette();
    green.setColor(QPalette::Window, QColor(0, 160, 0));
    companion->setPalette(green);
    companion->setAutoFillBackground(true);
    layer.show();
    companion->show();
    skin::DlgAgreeInfo agreement;
    agreement.Create(companion);
    agreement.setGeometry(730, 300, 704, 413);
    agreement.show();
    // The window handle and its transient parent are checked only after the agreement is exposed,
    // with a 10-second limit.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&agreement, 10000));
    ASSERT_NE(agreement.windowHandle(), nullptr);
    EXPECT_EQ(agreement.windowHandle()->transientParent(), companion->windowHandle());
    EXPECT_TRUE(agreement.isVisible());
    if (qgetenv("QT_QPA_PLATFORM") == "wayland") {
        // Where the compositor put it: the agreement's dark panel over the installer's (green) window.
        QTest::qWait(1000);
        const QImage screen = WestonScreenshot();
        ASSERT_FALSE(screen.isNull()) << "weston-screenshooter gave no picture";
        std::filesystem::create_directories(testsupport::BuildDir() / "screenshots");
        screen.save(
            QString::fromStdString((testsupport::BuildDir() / "screenshots" / "wayland_agreement.png").string()));
        // The installer is taken as the exact green fill. The panel is taken as dark reddish
        // pixels: red below 90 and more than 8 above blue, and green below 60.
        const QRect installer = Bounds(screen, [](QRgb p) { return p == qRgb(0, 160, 0); });
        const QRect panel =
            Bounds(screen, [](QRgb p) { return qRed(p) < 90 && qRed(p) > qBlue(p) + 8 && qGreen(p) < 60; });
        ASSERT_FALSE(installer.isEmpty());
        ASSERT_FALSE(panel.isEmpty());
        // The panel's sampled bounds must lie inside the installer's. The coordinates are printed
        // to show where the compositor put each window.
        EXPECT_TRUE(installer.contains(panel)) << "installer at " << installer.x() << "," << installer.y()
                                               << ", agreement at " << panel.x() << "," << panel.y();
    }
    agreement.hide();
}

}  // namespace
