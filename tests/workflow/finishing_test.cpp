#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "tests/support/temp_dir.h"
#include "workflow/desktop_entry.h"
#include "workflow/game_icon.h"
#include "workflow/game_launch.h"
#include "workflow/registry_store.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Points HOME and XDG_CONFIG_HOME at a temporary folder for one test.
class ScopedHome {
public:
    explicit ScopedHome(const fs::path& home) {
        saveHome_ = Get("HOME");
        saveConfig_ = Get("XDG_CONFIG_HOME");
        saveData_ = Get("XDG_DATA_HOME");
        savePath_ = Get("PATH");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
    }
    ~ScopedHome() {
        Restore("HOME", saveHome_);
        Restore("XDG_CONFIG_HOME", saveConfig_);
        Restore("XDG_DATA_HOME", saveData_);
        Restore("PATH", savePath_);
    }

private:
    static std::string Get(const char* n) {
        const char* v = getenv(n);
        return v ? v : std::string("\x01");
    }
    static void Restore(const char* n, const std::string& v) {
        if (v == "\x01") unsetenv(n);
        else setenv(n, v.c_str(), 1);
    }
    std::string saveHome_, saveConfig_, saveData_, savePath_;
};

// A play.exe that writes its working folder and arguments next to a marker file.
// Scripts write their record whole and then move it into place, so a reader never sees half of it.
std::string RecordingScript(const fs::path& record, const std::string& lines) {
    const std::string part = "'" + record.string() + ".part'";
    return "#!/bin/sh\npwd > " + part + "\n" + lines + " >> " + part + "\nmv " + part + " '" + record.string() + "'\n";
}

void WriteRecordingGame(const fs::path& folder, const fs::path& record) {
    WriteFile(folder / "play.exe", RecordingScript(record, "echo \"$0\""));
    fs::permissions(folder / "play.exe", fs::perms::owner_all);
}

bool WaitForFile(const fs::path& file) {
    // Generous for a loaded machine; a record that shows up ends the wait at once.
    for (int i = 0; i < 800 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return fs::exists(file);
}

}  // namespace

namespace {

bool Has(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// What desktop-file-validate says about `entry` (errors, warnings and hints), and its status.
std::string Validate(const fs::path& entry, int* status) {
    fs::path out = entry.parent_path() / "validate.txt";
    *status = std::system(("desktop-file-validate '" + entry.string() + "' >'" + out.string() + "' 2>&1").c_str());
    std::string said = ReadFile(out);
    fs::remove(out);
    return said;
}

// Width and height from a PNG's header.
std::pair<int, int> PngSize(const fs::path& file) {
    std::string bytes = ReadFile(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return {be32(16), be32(20)};
}

// The value of `key` in a desktop entry's text ("" when absent).
std::string Key(const std::string& text, const std::string& key) {
    std::size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

// gio launch of `entry`; true when `record` shows up.
bool GioLaunch(const fs::path& entry, const fs::path& record) {
    std::string cmd = "gio launch '" + entry.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && WaitForFile(record);
}

}  // namespace

TEST(GameLaunch, StartsPlayExeInTheInstallFolderWithoutAShell) {
    TempDir dir;
    fs::path install = dir / "Orvandel $HOME `x` \"q\" Online";
    fs::create_directories(install);
    fs::path record = dir / "record.txt";
    WriteRecordingGame(install, record);
    pid_t pid = workflow::LaunchGame(install.string() + "/");
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WaitForFile(record));
    EXPECT_EQ(ReadFile(record), install.string() + "\n" + install.string() + "/play.exe\n");
    EXPECT_EQ(workflow::GameProgramPath("/g//x/"), "/g/x/play.exe");
    EXPECT_EQ(workflow::LaunchGame((dir / "missing/").string()), -1);
}

TEST(DesktopEntry, ExecQuotingSurvivesAHostileFolderName) {
    TempDir dir;
    ScopedHome home(dir.path());
    fs::create_directories(dir / "Desktop");
    fs::path install = dir / "Games $PATH \"best\" `id` back\\slash";
    fs::create_directories(install);
    fs::path record = dir / "record.txt";
    WriteRecordingGame(install, record);

    ASSERT_TRUE(workflow::CreateDesktopShortcut(install.string() + "/"));
    fs::path entry = dir / "Desktop" / "Orvandel Online.desktop";
    ASSERT_TRUE(fs::exists(entry));
    std::string text = ReadFile(entry);
    EXPECT_NE(text.find("Name=Orvandel Online\n"), std::string::npos);
    EXPECT_EQ(text.find("Comment="), std::string::npos) << "a comment that repeats the name is left out";
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);

    // '%' starts a field code, so a literal one is doubled. (GLib's launcher looks the program up
    // before it expands %%, so the launch below uses a folder name without one.)
    EXPECT_EQ(workflow::QuoteExecArgument("/g/100% done"), "\"/g/100%% done\"");

    if (Has("desktop-file-validate")) {
        int status = 0;
        EXPECT_EQ(Validate(entry, &status), "") << text;
        EXPECT_EQ(status, 0);
    }

    // An independent launcher (GLib's) must start exactly our program from the entry.
    if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is not installed";
    std::string cmd = "gio launch '" + entry.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << text;
    ASSERT_TRUE(WaitForFile(record)) << text;
    std::string got = ReadFile(record);
    EXPECT_NE(got.find(install.string() + "/play.exe\n"), std::string::npos) << got;
}

// The menu's entry and the desktop's copy: valid without a warning, with the game's icon
// installed at every size, the program, its folder and no doubled separators.
TEST(DesktopEntry, MenuAndDesktopEntriesValidateCleanAndStartTheGame) {
    TempDir dir;
    ScopedHome home(dir.path());
    fs::create_directories(dir / "Desktop");
    fs::path install = dir / "Orvandel Games" / "install";
    fs::create_directories(install);
    fs::path record = dir / "record.txt";
    WriteRecordingGame(install, record);

    ASSERT_TRUE(workflow::CreateDesktopShortcut(install.string() + "/"));
    fs::path menu = dir / ".local/share/applications/Orvandel Online.desktop";
    fs::path desktop = dir / "Desktop/Orvandel Online.desktop";
    ASSERT_TRUE(fs::exists(menu));
    ASSERT_TRUE(fs::exists(desktop));
    const std::string text = ReadFile(menu);
    EXPECT_EQ(ReadFile(desktop), text);
    EXPECT_EQ(Key(text, "Icon"), "orvandel-online");
    EXPECT_EQ(Key(text, "Exec"), "\"" + install.string() + "/play.exe\"");
    EXPECT_EQ(Key(text, "TryExec"), install.string() + "/play.exe");
    EXPECT_EQ(Key(text, "Path"), install.string());
    EXPECT_EQ(text.find("//"), std::string::npos) << text;
    EXPECT_EQ(fs::status(desktop).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    for (int size : workflow::GameIconSizes()) {
        fs::path icon = dir / ".local/share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) /
                        "apps/orvandel-online.png";
        EXPECT_EQ(workflow::GameIconPath(size), icon.string());
        EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << icon;
    }

    if (!Has("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    for (const fs::path& entry : {menu, desktop}) {
        int status = 0;
        EXPECT_EQ(Validate(entry, &status), "") << entry;
        EXPECT_EQ(status, 0) << entry;
    }

    if (!Has("gio")) GTEST_SKIP() << "gio is not installed";
    ASSERT_TRUE(GioLaunch(menu, record)) << text;
    EXPECT_EQ(ReadFile(record), install.string() + "\n" + install.string() + "/play.exe\n");
}

// A Windows play.exe goes through wine when wine is on the PATH: here a stand-in "wine" that
// records how it was called, so the entry's shape and GLib's launch of it are checked everywhere.
TEST(DesktopEntry, AWindowsProgramStartsThroughWine) {
    TempDir dir;
    ScopedHome home(dir.path());
    fs::create_directories(dir / "Desktop");
    fs::path install = dir / "Games" / "Orvandel Online";
    fs::create_directories(install);
    WriteFile(install / "play.exe", std::string("MZ\x90\0\3\0\0\0", 8));
    fs::path bin = dir / "bin", record = dir / "wine-record.txt";
    fs::create_directories(bin);
    WriteFile(bin / "wine", RecordingScript(record, "for a; do echo \"$a\"; done"));
    fs::permissions(bin / "wine", fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    ASSERT_TRUE(workflow::CreateDesktopShortcut(install.string()));
    fs::path menu = dir / ".local/share/applications/Orvandel Online.desktop";
    const std::string text = ReadFile(menu);
    EXPECT_EQ(Key(text, "Exec"), "\"" + (bin / "wine").string() + "\" \"" + install.string() + "/play.exe\"");
    EXPECT_EQ(Key(text, "TryExec"), (bin / "wine").string());
    EXPECT_EQ(Key(text, "Path"), install.string());
    if (Has("desktop-file-validate")) {
        int status = 0;
        EXPECT_EQ(Validate(menu, &status), "");
    }
    if (!Has("gio")) GTEST_SKIP() << "gio is not installed";
    ASSERT_TRUE(GioLaunch(menu, record)) << text;
    EXPECT_EQ(ReadFile(record), install.string() + "\n" + install.string() + "/play.exe\n");
}

// The real wine, where it is installed: the menu entry gets a Windows program running under it.
TEST(DesktopEntry, TheRealWineRunsAWindowsPlayExe) {
    if (!Has("wine")) {
        GTEST_SKIP() << "wine is not installed: the launch of a Windows play.exe through the real wine is not "
                        "covered on this machine (the stand-in wine test covers the entry)";
    }
    TempDir dir;
    ScopedHome home(dir.path());
    setenv("WINEPREFIX", (dir / "wineprefix").c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    fs::path install = dir / "install";
    fs::create_directories(install);
    // Any console program of wine's own will do as the game: it is a real Windows program.
    fs::path out = dir / "found.txt";
    std::system(
        ("find /usr/lib /opt -name hostname.exe -path '*wine*' 2>/dev/null | head -n 1 > '" + out.string() + "'")
            .c_str());
    std::string found = ReadFile(out);
    if (!found.empty() && found.back() == '\n') found.pop_back();
    if (found.empty()) GTEST_SKIP() << "wine has no hostname.exe to stand in for the game";
    fs::copy_file(found, install / "play.exe");
    ASSERT_TRUE(workflow::CreateDesktopShortcut(install.string() + "/"));
    fs::path menu = dir / ".local/share/applications/Orvandel Online.desktop";
    ASSERT_EQ(Key(ReadFile(menu), "TryExec"), workflow::FindProgram("wine"));
    // The game prints the host name into a file through wine's own redirection of its output.
    std::string cmd = "cd '" + install.string() + "' && gio launch '" + menu.string() + "' >'" +
                      (dir / "launch.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    bool ran = false;
    for (int i = 0; i < 600 && !ran; ++i) {
        ran = fs::exists(dir / "wineprefix/system.reg");  // wine made its prefix: it ran for our entry
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::system(("WINEPREFIX='" + (dir / "wineprefix").string() + "' wineserver -k >/dev/null 2>&1").c_str());
    unsetenv("WINEPREFIX");
    EXPECT_TRUE(ran) << "wine did not start for the menu entry";
}

TEST(DesktopEntry, UserDirsDesktopAndAMissingDesktop) {
    TempDir dir;
    ScopedHome home(dir.path());
    fs::create_directories(dir / ".config");
    fs::create_directories(dir / "Bureau");
    WriteFile(dir / ".config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    EXPECT_EQ(workflow::DesktopFolder(), (dir / "Bureau").string());
    EXPECT_TRUE(workflow::CreateDesktopShortcut("/opt/game/"));
    EXPECT_TRUE(fs::exists(dir / "Bureau" / "Orvandel Online.desktop"));

    fs::remove_all(dir / "Bureau");
    EXPECT_TRUE(workflow::CreateDesktopShortcut("/opt/game/"));  // nothing to write into: still not a failure
    EXPECT_FALSE(workflow::MakeShortcut("/opt/game/play.exe", (dir / "Bureau").string(), "x.desktop", "", 0, "", 1));
}

TEST(RegistryStore, ValuesAreWrittenOnlyWhenTheKeyExists) {
    TempDir dir;
    ScopedHome home(dir.path());
    EXPECT_EQ(workflow::WriteInstallPathValue("/games/Orvandel Online/"), ENOENT);
    EXPECT_FALSE(fs::exists(workflow::RegistryFile()));

    fs::create_directories(workflow::RegistryKeyFolder());
    EXPECT_EQ(workflow::WriteInstallPathValue("/games/Orvandel Online/"), 0);
    EXPECT_EQ(workflow::WriteWindowMark(0xFFFFFFFFu), 0);
    EXPECT_EQ(workflow::ReadRegistryValue("Morvane"), "/games/Orvandel Online/");
    EXPECT_EQ(workflow::ReadRegistryValue("ZqLoginHandle"), "4294967295");
}

// Desktops that ask before they launch an entry from the desktop folder take gio's
// metadata::trusted as the answer; it needs gio's metadata service (gvfs).
TEST(DesktopEntry, TheDesktopCopyIsMarkedTrustedWhereGioKeepsMetadata) {
    TempDir dir;
    ScopedHome home(dir.path());
    fs::create_directories(dir / "Desktop");
    WriteFile(dir / "probe", "");
    std::string probe = "gio set -t string '" + (dir / "probe").string() + "' metadata::trusted true >/dev/null 2>&1";
    if (!Has("gio") || std::system(probe.c_str()) != 0) {
        GTEST_SKIP() << "gio cannot keep file metadata here (no gvfs metadata service): trust is not checked";
    }
    ASSERT_TRUE(workflow::CreateDesktopShortcut("/opt/game/"));
    fs::path desktop = dir / "Desktop/Orvandel Online.desktop";
    fs::path out = dir / "info.txt";
    std::system(("gio info -a metadata::trusted '" + desktop.string() + "' >'" + out.string() + "' 2>&1").c_str());
    EXPECT_NE(ReadFile(out).find("metadata::trusted: true"), std::string::npos) << ReadFile(out);
}
