// Checking and removing an install against a manifest that does not match what is on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/temp_dir.h"
#include "verify/file_digest.h"
#include "workflow/install_check.h"
#include "workflow/install_lock.h"
#include "workflow/install_record.h"
#include "workflow/uninstall.h"

namespace {

using extract::EntryKind;
using testsupport::ReadFile;
using testsupport::WriteFile;

class ManifestOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // The desktop, the menu and the settings store of this test only.
        setenv("HOME", (dir_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "home/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ / "home/.local/share").c_str(), 1);
        install_ = dir_ / "install";
        std::filesystem::create_directories(install_ / "tmp_download");
        std::filesystem::create_directories(dir_ / "outside");
        WriteFile(dir_ / "outside/precious", "not the game's");
    }
    void AddFile(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories((install_ / path).parent_path());
        WriteFile(install_ / path, bytes);
        extract::WrittenEntry e;
        e.path = path;
        e.size = bytes.size();
        e.digest = verify::ReadFileDigest((install_ / path).string()).value();
        manifest_.entries.push_back(e);
    }
    testsupport::TempDir dir_;
    std::filesystem::path install_;
    workflow::InstallManifest manifest_;
};

TEST_F(ManifestOnDisk, ALinkOrAFolderWhereAFileWasIsDamageAndIsNotFollowed) {
    AddFile("a/real.bin", "1234");
    AddFile("a/linked.bin", "abcd");
    AddFile("a/folder.bin", "wxyz");
    std::filesystem::remove(install_ / "a/linked.bin");
    std::filesystem::create_symlink(dir_ / "outside/precious", install_ / "a/linked.bin");
    std::filesystem::remove(install_ / "a/folder.bin");
    std::filesystem::create_directories(install_ / "a/folder.bin");
    workflow::CheckResult result = workflow::CheckInstall(install_.string(), manifest_);
    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_EQ(result.problems[0].path, "a/linked.bin");
    EXPECT_EQ(result.problems[0].damage, workflow::Damage::kWrongKind);
    EXPECT_EQ(result.problems[1].path, "a/folder.bin");
    EXPECT_EQ(result.problems[1].damage, workflow::Damage::kWrongKind);
    EXPECT_EQ(result.files, 3u);
}

TEST_F(ManifestOnDisk, UninstallRemovesNothingOutsideWhateverTheManifestNames) {
    AddFile("game.bin", "game");
    // Paths that would leave the folder, directly or through a link standing in the install.
    std::filesystem::create_symlink(dir_ / "outside", install_ / "escape");
    for (const std::string& hostile :
         {std::string("../outside/precious"), (dir_ / "outside/precious").string(), std::string("escape/precious")}) {
        extract::WrittenEntry e;
        e.path = hostile;
        manifest_.entries.push_back(e);
    }
    extract::WrittenEntry folder;
    folder.kind = EntryKind::kFolder;
    folder.path = "escape";
    manifest_.entries.push_back(folder);

    workflow::UninstallResult result = workflow::Uninstall(install_.string(), manifest_);
    EXPECT_EQ(ReadFile(dir_ / "outside/precious"), "not the game's");
    EXPECT_FALSE(std::filesystem::exists(install_ / "game.bin"));
    EXPECT_FALSE(std::filesystem::exists(install_ / "tmp_download"));
    EXPECT_EQ(result.failed.size(), 3u);  // the three paths that could not be reached
    // The link was not the install's folder: it is what the player left there.
    EXPECT_EQ(result.kept, (std::vector<std::string>{"escape"}));
    EXPECT_TRUE(std::filesystem::is_symlink(install_ / "escape"));
}

TEST_F(ManifestOnDisk, FilesCheckedSideBySideGetTheSameDigestsAsOneByOne) {
    // Sizes around the 64 KiB blocks and the 4-byte groups, so that whole blocks, short last
    // pieces and tails of 0 to 3 bytes run beside each other, and two files large enough to be
    // spread over the threads.
    const std::vector<std::size_t> sizes{0, 1, 3, 4, 7, 65535, 65536, 65537, 65539, 131072, 200003, 300000, 9u << 20};
    unsigned n = 0;
    for (std::size_t size : sizes) {
        for (const char* folder : {"f/", "g/"}) {
            ++n;
            AddFile(folder + std::to_string(n) + ".bin", testsupport::PatternBytes(size, n));
        }
    }
    for (unsigned threads : {1u, 2u, 3u}) {
        workflow::CheckResult whole = workflow::CheckInstall(install_.string(), manifest_, nullptr, threads);
        EXPECT_TRUE(whole.problems.empty()) << threads << " threads: " << whole.problems.front().path;
        EXPECT_EQ(whole.files, 2 * sizes.size());
    }
    // One byte changed in each file that has bytes is found in every one of them, whatever it was
    // paired with.
    std::vector<std::string> changed;
    for (const extract::WrittenEntry& e : manifest_.entries) {
        if (e.size == 0) continue;
        std::string bytes = ReadFile(install_ / e.path);
        bytes[bytes.size() - 1 - (e.size * 7919) % bytes.size()] ^= 0x20;
        WriteFile(install_ / e.path, bytes);
        changed.push_back(e.path);
    }
    workflow::CheckResult result = workflow::CheckInstall(install_.string(), manifest_, nullptr, 2);
    std::sort(changed.begin(), changed.end());
    std::vector<std::string> found;
    for (const workflow::Problem& p : result.problems) {
        EXPECT_EQ(p.damage, workflow::Damage::kDigest) << p.path;
        found.push_back(p.path);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, changed);
}

// One installer per folder: the lock the runner's commands (and the install) take.
TEST_F(ManifestOnDisk, TheFolderLockLetsOneWriterOrSeveralCheckersAtATime) {
    using workflow::InstallLock;
    using workflow::LockOutcome;
    InstallLock writer = InstallLock::Take(install_.string(), false);
    ASSERT_TRUE(writer.held()) << writer.error();
    // A second open of the lock file conflicts even within one process, as another process would.
    EXPECT_EQ(InstallLock::Take(install_.string(), false).outcome(), LockOutcome::kBusy);
    EXPECT_EQ(InstallLock::Take(install_.string(), false, true).outcome(), LockOutcome::kBusy);
    writer.Release();

    InstallLock checker = InstallLock::Take(install_.string(), false, true);
    ASSERT_TRUE(checker.held());
    EXPECT_TRUE(InstallLock::Take(install_.string(), false, true).held());
    EXPECT_EQ(InstallLock::Take(install_.string(), false).outcome(), LockOutcome::kBusy);
    checker = InstallLock();  // dropped with its object
    EXPECT_TRUE(InstallLock::Take(install_.string(), false).held());

    // The lock file unlinked under its holder (an uninstall ending): the next one locks the file
    // that is there now, not the unlinked one.
    InstallLock first = InstallLock::Take(install_.string(), false);
    ASSERT_TRUE(first.held());
    std::filesystem::remove(install_ / workflow::kInstallLockName);
    EXPECT_TRUE(InstallLock::Take(install_.string(), false).held());

    EXPECT_EQ(workflow::FolderInUseText(install_.string()), "Another installer is using " + install_.string() + "/.");
}

TEST_F(ManifestOnDisk, TheFolderLockIsMadeOnlyBelowTheFolderAndNeverThroughALink) {
    using workflow::InstallLock;
    using workflow::LockOutcome;
    // Without `create` a folder that is not there stays so.
    InstallLock none = InstallLock::Take((dir_ / "new/game").string(), false);
    EXPECT_EQ(none.outcome(), LockOutcome::kFailed);
    EXPECT_EQ(none.error(), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new"));
    // With it, the install folder and its status folder are made.
    EXPECT_TRUE(InstallLock::Take((dir_ / "new/game").string(), true).held());
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "new/game/tmp_download"));

    // A link planted at the lock's name or at the status folder is not followed.
    std::filesystem::create_symlink(dir_ / "outside/precious", install_ / workflow::kInstallLockName);
    InstallLock linked = InstallLock::Take(install_.string(), true);
    EXPECT_EQ(linked.outcome(), LockOutcome::kFailed);
    EXPECT_EQ(linked.error(), ELOOP);
    std::filesystem::remove_all(install_ / "tmp_download");
    std::filesystem::create_directory_symlink(dir_ / "outside", install_ / "tmp_download");
    EXPECT_EQ(InstallLock::Take(install_.string(), true).outcome(), LockOutcome::kFailed);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "outside/install.lock"));
    EXPECT_EQ(ReadFile(dir_ / "outside/precious"), "not the game's");
}

// The install remembered for the maintenance commands run without a folder.
TEST_F(ManifestOnDisk, TheInstallIsRecordedOnlyWithItsManifestAndForgottenByItsUninstall) {
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    EXPECT_EQ(workflow::InstallRecordPath(), (dir_ / "state/morvane/installed").string());
    EXPECT_EQ(workflow::RecordedInstallFolder(), "");
    // No manifest yet: not a finished install.
    EXPECT_FALSE(workflow::RecordInstall(install_.string()));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "state/morvane/installed"));

    AddFile("game.bin", "game");
    ASSERT_TRUE(workflow::WriteManifest((install_ / "tmp_download").string(), manifest_));
    ASSERT_TRUE(workflow::RecordInstall(install_.string()));
    EXPECT_EQ(workflow::RecordedInstallFolder(), install_.string() + "/");
    EXPECT_EQ(std::filesystem::status(dir_ / "state/morvane/installed").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A record that is not whole, or not absolute, names nothing.
    for (const std::string& bad : {std::string("relative/folder\n"), install_.string(), std::string("/a\0b\n", 5)}) {
        WriteFile(dir_ / "state/morvane/installed", bad);
        EXPECT_EQ(workflow::RecordedInstallFolder(), "") << bad;
    }
    ASSERT_TRUE(workflow::RecordInstall(install_.string()));

    // Uninstalling another folder keeps it; uninstalling this one removes it.
    workflow::ForgetInstall((dir_ / "other").string());
    EXPECT_EQ(workflow::RecordedInstallFolder(), install_.string() + "/");
    workflow::Uninstall(install_.string(), manifest_);
    EXPECT_EQ(workflow::RecordedInstallFolder(), "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "state/morvane/installed"));
    unsetenv("XDG_STATE_HOME");
}

}  // namespace
