/*
 * Starts and stops the helper programs an end-to-end test runs beside the window (a window
 * manager, a tray host and a private accessibility bus) and reads back what the X server shows.
 * DesktopProgram wraps one QProcess. Each Start helper launches its program with
 * DesktopEnvironment and then polls with WaitFor until the program can be seen to be ready.
 * TrayPanel and ActiveWindowName query xdotool through Xdotool and return empty values when that
 * fails. AccessibilityBus starts the daemon, waits for its socket, starts the launcher on that
 * address, and only then points the test process itself at the bus.
 */
#include "tests/mainwindow/desktop_program.h"

#include <cstring>

#include "tests/mainwindow/window_fixture.h"
#include "tests/skin_e2e/screen_probe.h"

namespace e2e {

// Standard error goes to the test's own error stream so the program's complaints stay visible,
// while standard output is thrown away. The method returns false when the program has not started
// within 10 s, for example when it is not installed.
bool DesktopProgram::Start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(program, arguments);
    return process_.waitForStarted(10000);
}

void DesktopProgram::Stop(bool crash) {
    // A process that never started or has already ended returns here at once, so Stop can run
    // again from the destructor after an explicit call.
    if (process_.state() == QProcess::NotRunning) return;
    if (crash) {
        process_.kill();
    } else {
        process_.terminate();
        if (process_.waitForFinished(5000)) return;
        process_.kill();
    }
    // Waiting after the kill lets QProcess see the exit, so the process is done with before Stop
    // returns.
    process_.waitForFinished(5000);
}

// Dropping the inherited bus address keeps the helpers off the machine's session bus;
// AccessibilityBus::Start inserts its own address into its copy.
QProcessEnvironment DesktopEnvironment(const std::filesystem::path& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

bool StartOpenbox(DesktopProgram& openbox, const std::filesystem::path& home) {
    // The home folder has to exist before the programs are started with HOME pointing at it; an
    // existing folder is left as it is.
    std::filesystem::create_directories(home);
    if (!openbox.Start(QStringLiteral("openbox"), {"--sm-disable"}, DesktopEnvironment(home))) return false;
    // openbox owns the screen once it answers for the root window's supporting WM check.
    return WaitFor(
        [] {
            // Each poll runs a fresh xprop; "window id" in its output means the root window's
            // property has been set.
            QProcess probe;
            probe.start(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
            return probe.waitForFinished(5000) && probe.readAllStandardOutput().contains("window id");
        },
        15000);
}

bool StartTrayer(DesktopProgram& tray, const std::filesystem::path& home) {
    const QStringList arguments = {"--edge",        "bottom", "--align",       "right", "--widthtype",       "request",
                                   "--height",      "32",     "--SetDockType", "true",  "--SetPartialStrut", "false",
                                   "--transparent", "false",  "--expand",      "false"};
    if (!tray.Start(QStringLiteral("trayer"), arguments, DesktopEnvironment(home))) return false;
    // The panel counts as up once TrayPanel finds a non-empty window, polling for up to 15 s.
    return WaitFor([] { return !TrayPanel().isEmpty(); }, 15000);
}

QRect TrayPanel() {
    QString out;
    // With --shell, xdotool prints one KEY=value line per field; if the call fails, the result is
    // an empty rectangle.
    if (!Xdotool({"search", "--name", "^panel$", "getwindowgeometry", "--shell", "%1"}, &out)) return {};
    int values[4] = {0, 0, 0, 0};
    const char* keys[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        for (int i = 0; i < 4; ++i) {
            // The text after the key is parsed, so "WIDTH=34" gives values[2] = 34 (mid(6)); a
            // missing key stays 0 and leaves the rectangle empty.
            if (line.startsWith(keys[i])) values[i] = line.mid(int(std::strlen(keys[i]))).toInt();
        }
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

QString ActiveWindowName() {
    QString name;
    // trimmed drops surrounding whitespace such as the trailing newline of the command's output.
    if (!Xdotool({"getactivewindow", "getwindowname"}, &name)) return {};
    return name.trimmed();
}

bool AccessibilityBus::Start(const std::filesystem::path& folder, QProcessEnvironment env) {
    const std::filesystem::path socket = folder / "session-bus";
    const QString address = QStringLiteral("unix:path=") + QString::fromStdString(socket.string());
    if (!bus_.Start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--address=" + address}, env))
        return false;
    // The socket file is waited for so that the launcher started next can connect; the daemon gets
    // 10 s.
    if (!WaitFor([&] { return std::filesystem::exists(socket); }, 10000)) return false;
    // env is a by-value copy, so the caller's environment never gains the address.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    if (!launcher_.Start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {"--launch-immediately"}, env)) {
        return false;
    }
    // The test process's own environment is changed only after both programs have started, so a
    // failed Start leaves it untouched.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return true;
}

void AccessibilityBus::Stop() {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    // The launcher is stopped before the daemon it connects to.
    launcher_.Stop();
    bus_.Stop();
}

// The reader gets 30 s; a timeout is killed and gives -1, as does a crash, and output is copied
// only when `out` is non-null.
int AtspiReader(const QStringList& arguments, QByteArray* out) {
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString script =
        QString::fromStdString((testsupport::SourceDir() / "tests/mainwindow/atspi_reader.py").string());
    reader.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + arguments);
    if (!reader.waitForFinished(30000)) {
        reader.kill();
        reader.waitForFinished(5000);
        return -1;
    }
    if (out) *out = reader.readAllStandardOutput();
    return reader.exitStatus() == QProcess::NormalExit ? reader.exitCode() : -1;
}

}  // namespace e2e
