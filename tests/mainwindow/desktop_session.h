#pragma once
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <filesystem>

namespace e2e {

// A desktop program a test runs beside the installer (window manager, tray host); stopped at
// the end of the test.
class DesktopProgram {
public:
    ~DesktopProgram() { Stop(); }
    bool Start(const QString& program, const QStringList& arguments, const std::filesystem::path& home);
    // Ends it with SIGTERM (SIGKILL after 5 s), or at once with SIGKILL when `crash` is true.
    void Stop(bool crash = false);

private:
    QProcess process_;
};

// openbox as the window manager of the test's X server; true once it manages the screen.
bool StartOpenbox(DesktopProgram& program, const std::filesystem::path& home);
// trayer as a notification area at the bottom right; true once its panel is up.
bool StartTrayer(DesktopProgram& program, const std::filesystem::path& home);
// The tray host's panel on the screen; empty while there is none.
QRect TrayPanel();
// The panel is two pixels wide when it holds no icon.
inline bool TrayIconShown() { return TrayPanel().width() > 8; }

}  // namespace e2e
