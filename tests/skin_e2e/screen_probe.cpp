/*
 * Implements the screen helpers that the on-screen tests use against the X display. It grabs the
 * root window and saves screenshots under the build folder. It waits for a window to be exposed or
 * for any condition. It moves the real pointer through xcb and counts matching pixels.
 */
#include "tests/skin_e2e/screen_probe.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <xcb/xcb.h>

#include "tests/support/temp_dir.h"

namespace e2e {

QImage GrabScreen() {
    // grabWindow(0) takes the whole screen, and converting to RGB32 makes pixel() values
    // comparable with qRgb.
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

std::filesystem::path SaveScreenshot(const QImage& shot, const std::string& name) {
    const std::filesystem::path folder = testsupport::BuildDir() / "screenshots";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / (name + ".png");
    shot.save(QString::fromStdString(file.string()));
    return file;
}

bool WaitShown(QWidget* widget) {
    if (!QTest::qWaitForWindowExposed(widget, 10000)) return false;
    QTest::qWait(400);  // let the server draw what the window pushed
    return true;
}

void WarpPointer(QPoint screenPosition) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Off the xcb platform there is no X11 interface, so the call does nothing.
    if (!x11) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_warp_pointer(connection, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<int16_t>(screenPosition.x()),
                     static_cast<int16_t>(screenPosition.y()));
    xcb_flush(connection);
    // Gives the server time to deliver the motion before the caller counts it.
    QTest::qWait(200);
}

// Checks once more after the deadline, so a condition that became true during the last wait still
// counts; with ms of 0 it is checked exactly once.
bool WaitFor(const std::function<bool()>& condition, int ms, int stepMs) {
    for (int waited = 0; waited < ms; waited += stepMs) {
        if (condition()) return true;
        QTest::qWait(stepMs);
    }
    return condition();
}

int CountPixels(const QImage& shot, const QRect& area, const std::function<bool(QRgb)>& match) {
    int n = 0;
    // bottom() and right() are inclusive, so a 340x40 area covers exactly 13600 pixels.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) n += match(shot.pixel(x, y));
    }
    return n;
}

}  // namespace e2e
