// Checking and removing an install against a manifest that does not match what is on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"
#include "verify/file_digest.h"
#include "workflow/install_check.h"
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
    for (const std::string& hostile : {std::string("../outside/precious"), (dir_ / "outside/precious").string(),
                                       std::string("escape/precious")}) {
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

}  // namespace
