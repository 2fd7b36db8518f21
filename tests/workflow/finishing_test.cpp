#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.h"
#include "workflow/desktop_entry.h"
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
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    }
    ~ScopedHome() {
        Restore("HOME", saveHome_);
        Restore("XDG_CONFIG_HOME", saveConfig_);
    }

private:
    static std::string Get(const char* n) {
        const char* v = getenv(n);
        return v ? v : std::string("\x01");
    }
    static void Restore(const char* n, const std::string& v) {
        if (v == "\x01") unsetenv(n); else setenv(n, v.c_str(), 1);
    }
    std::string saveHome_, saveConfig_;
};

// A play.exe that writes its working folder and arguments next to a marker file.
void WriteRecordingGame(const fs::path& folder, const fs::path& record) {
    WriteFile(folder / "play.exe", "#!/bin/sh\npwd > '" + record.string() + "'\necho \"$0\" >> '" + record.string() + "'\n");
    fs::permissions(folder / "play.exe", fs::perms::owner_all);
}

bool WaitForFile(const fs::path& file) {
    for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(file);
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
    EXPECT_NE(text.find("Comment=Orvandel Online\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);

    // '%' starts a field code, so a literal one is doubled. (GLib's launcher looks the program up
    // before it expands %%, so the launch below uses a folder name without one.)
    EXPECT_EQ(workflow::QuoteExecArgument("/g/100% done"), "\"/g/100%% done\"");

    // An independent launcher (GLib's) must start exactly our program from the entry.
    if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is not installed";
    std::string cmd = "gio launch '" + entry.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << text;
    ASSERT_TRUE(WaitForFile(record)) << text;
    std::string got = ReadFile(record);
    EXPECT_NE(got.find(install.string() + "//play.exe\n"), std::string::npos) << got;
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
