/*
 * Runs the built installer as a separate process on the test's own X server and checks its
 * start-up from outside. Each test copies the program into a fresh root and points TMPDIR, HOME
 * and XDG_CONFIG_HOME into that root. Every server host is pointed at a closed loopback port, and
 * the program runs from a different working folder. The first test plants stale, identical and
 * linked files in the agreement folder, waits for the page and the window, then sends SIGSEGV and
 * expects a dump beside the program. The second shows the page is written again on each start and
 * that an ordinary end leaves no dump.
 */
#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/agreement_files.h"
#include "res/resources.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/skin_e2e/xvfb_application.h"
#include "tests/support/temp_dir.h"

// The real installer program, copied into a folder of its own and started on an X server of
// the test's own, with its own temporary folder.
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new e2e::XvfbApplication("startup_e2e_tests"));

std::string Resource(const char* type, int id) {
    const auto bytes = res::FindResource(type, id);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

ino_t Inode(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

class DownloaderRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "bin" / "Games" / "Halvorn");  // parents of the default folder
        fs::create_directories(root_ / "elsewhere");
        fs::create_directories(root_ / "tmp");
        // The copy in root_/bin is what runs, so a dump written beside the program lands in
        // root_/bin.
        fs::copy_file(testsupport::BuildDir() / "bin" / "morvane-downloader", Program());
        // The agreement folder is made beforehand with owner-only permissions, so tests can plant
        // files in it before start.
        fs::create_directory(Folder());
        fs::permissions(Folder(), fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        // Kills a program that a failed test left running, waiting up to 10 s, so no process
        // outlives the fixture.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    fs::path Program() const { return root_ / "bin" / "morvane-downloader"; }
    fs::path Folder() const { return root_ / "tmp" / "morvane"; }
    fs::path Dump() const { return root_ / "bin" / "MorvaneDownload.dmp"; }

    void Start() {
        fs::create_directories(root_ / "tmp");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString((root_ / "tmp").string()));
        // No publisher here: every host is a closed loopback port; home and drives are the test's.
        for (const char* name :
             {"MORVANE_PRIMARY_HOST", "MORVANE_CDN_HOST", "MORVANE_SECONDARY_HOST", "MORVANE_REPORT_HOST"}) {
            // Port 1 on loopback is closed, so every connection fails locally.
            env.insert(QString::fromLatin1(name), QStringLiteral("127.0.0.1:1"));
        }
        fs::create_directories(root_ / "home" / ".config");
        env.insert(QStringLiteral("HOME"), QString::fromStdString((root_ / "home").string()));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((root_ / "home" / ".config").string()));
        env.insert(QStringLiteral("MORVANE_MOUNTS"), QStringLiteral("/dev/null"));
        process_.setProcessEnvironment(env);
        // The working folder differs from the program's folder, so the dump checks can tell the
        // two apart.
        process_.setWorkingDirectory(QString::fromStdString((root_ / "elsewhere").string()));
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(QString::fromStdString(Program().string()), {});
        ASSERT_TRUE(process_.waitForStarted(10000));
    }
    // True only when agreement.html is a regular file, not a link, holding exactly the JS 1059
    // resource.
    bool PageWritten() const {
        return fs::is_regular_file(Folder() / "agreement.html") && !fs::is_symlink(Folder() / "agreement.html") &&
               ReadFile(Folder() / "agreement.html") == Resource("JS", 1059);
    }
    void Stop(int sig) {
        ::kill(static_cast<pid_t>(process_.processId()), sig);
        ASSERT_TRUE(process_.waitForFinished(20000));
    }

    testsupport::TempDir root_;
    QProcess process_;
};

TEST_F(DownloaderRun, StartsWithThePageWrittenAndTheWindowShownAndACrashLeavesADump) {
    WriteFile(Folder() / "keep.txt", "mine");
    WriteFile(Folder() / "style.css", "stale");
    WriteFile(Folder() / "jquery.min.js", Resource("JS", 1056));
    const ino_t identical = Inode(Folder() / "jquery.min.js");
    WriteFile(root_ / "precious.txt", "precious");
    // agreement.html starts as a link to a file outside the folder.
    fs::create_symlink(root_ / "precious.txt", Folder() / "agreement.html");

    Start();
    ASSERT_TRUE(e2e::WaitFor([this] { return PageWritten(); }, 20000));
    for (const app::AgreementFile& f : app::kAgreementFiles) {
        EXPECT_EQ(ReadFile(Folder() / f.name), Resource(f.type, f.id)) << f.name;
    }
    EXPECT_NE(Inode(Folder() / "jquery.min.js"), identical) << "rewritten even when identical";
    EXPECT_EQ(ReadFile(Folder() / "keep.txt"), "mine");
    EXPECT_EQ(ReadFile(root_ / "precious.txt"), "precious") << "a planted link is replaced, not written through";

    // the window comes up centred on the screen with the artwork
    QImage sheet;
    const std::string png = Resource("PNG", 6038);
    ASSERT_TRUE(sheet.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
    // Centre of the 1600 by 1000 screen for a 1357 by 719 window: (121, 140) after integer
    // division.
    const QPoint origin((1600 - 1357) / 2, (1000 - 719) / 2);
    // A logo pixel from the artwork sheet, made opaque. The window counts as drawn once the screen
    // shows that pixel at the same place.
    const QRgb logo = sheet.pixel(785, 150) | 0xFF000000u;
    ASSERT_TRUE(e2e::WaitFor([&] { return e2e::GrabScreen().pixel(origin + QPoint(785, 150)) == logo; }, 20000));
    // Gives the rest of the window time to be painted before the screenshot.
    QTest::qWait(1500);
    const QImage shot = e2e::GrabScreen();
    e2e::SaveScreenshot(shot, "installer_start");
    EXPECT_EQ(shot.pixel(origin + QPoint(100, 300)), qRgb(255, 255, 255)) << "holes in the picture";

    EXPECT_FALSE(fs::exists(Dump()));
    // A SIGSEGV sent from outside, with no real fault, still goes through the crash handler, and
    // the process must still end as a crash.
    Stop(SIGSEGV);
    EXPECT_EQ(process_.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(fs::exists(Dump())) << "the dump goes beside the program";
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "MorvaneDownload.dmp"));
    const std::string dump = ReadFile(Dump());
    EXPECT_NE(dump.find("(SIGSEGV)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("backtrace:"), std::string::npos);
}

TEST_F(DownloaderRun, EveryStartWritesThePageAgain) {
    Start();
    ASSERT_TRUE(e2e::WaitFor([this] { return PageWritten(); }, 20000));
    // style.css's inode from the first run; the second run must replace it with a new file.
    const ino_t first = Inode(Folder() / "style.css");
    Stop(SIGTERM);
    // Tampering between runs must be undone by the next start.
    WriteFile(Folder() / "agreement.html", "tampered");
    Start();
    ASSERT_TRUE(e2e::WaitFor([&] { return PageWritten() && Inode(Folder() / "style.css") != first; }, 20000));
    Stop(SIGTERM);
    EXPECT_FALSE(fs::exists(Dump())) << "an ordinary end leaves no dump";
}

}  // namespace
