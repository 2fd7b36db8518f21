#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>

namespace e2e {

// A desktop program a test runs beside the installer (the window manager, the accessibility
// bus); stopped when the test ends. Its standard output is dropped.
class DesktopProgram {
public:
    ~DesktopProgram() { Stop(); }
    bool Start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env);
    void Stop();
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// The test's environment with HOME at `home` and no session bus of the machine's.
QProcessEnvironment DesktopEnvironment(const std::filesystem::path& home);
// openbox on the test's X server; true once it manages the screen.
bool StartOpenbox(DesktopProgram& openbox, const std::filesystem::path& home);
// The name of the window that has the keyboard, or an empty text.
QString ActiveWindowName();

}  // namespace e2e
