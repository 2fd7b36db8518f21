#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>
#include <filesystem>

namespace e2e {

// A desktop program a test runs beside the installer (the window manager, the tray host, the
// accessibility bus); stopped when the test ends. Its standard output is dropped.
class DesktopProgram {
public:
    ~DesktopProgram() { Stop(); }
    bool Start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env);
    // Ends it with SIGTERM (SIGKILL after 5 s), or at once with SIGKILL when `crash` is true.
    void Stop(bool crash = false);
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// The test's environment with HOME at `home` and no session bus of the machine's.
QProcessEnvironment DesktopEnvironment(const std::filesystem::path& home);
// openbox on the test's X server; true once it manages the screen.
bool StartOpenbox(DesktopProgram& openbox, const std::filesystem::path& home);
// trayer as a notification area at the bottom right that takes no room from windows; true once
// its panel is up.
bool StartTrayer(DesktopProgram& tray, const std::filesystem::path& home);
// The tray host's panel on the screen; empty while there is none.
QRect TrayPanel();
// The panel is two pixels wide when it holds no icon.
inline bool TrayIconShown() {
    return TrayPanel().width() > 8;
}
// The name of the window that has the keyboard, or an empty text.
QString ActiveWindowName();

// A private accessibility bus (dbus-daemon with its socket in `folder`, and at-spi-bus-launcher)
// that the window and the readers the test starts inherit, with Qt's AT-SPI bridge always on.
class AccessibilityBus {
public:
    ~AccessibilityBus() { Stop(); }
    bool Start(const std::filesystem::path& folder, QProcessEnvironment env);
    void Stop();

private:
    DesktopProgram bus_, launcher_;
};

// Runs tests/mainwindow/atspi_reader.py with `arguments` on the system's python (pyatspi is a
// Debian package); its exit status (-1 when it did not end), its output in `out`.
int AtspiReader(const QStringList& arguments, QByteArray* out = nullptr);

}  // namespace e2e
