// What NN_Down_nn writes in its target folder: only files below it, never through a link, and no
// empty temporary file after a transfer that got nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "down/down_api.h"
#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Every entry under `root`, links by their text (never followed), files by their bytes.
std::map<std::string, std::string> Checksum(const fs::path& root) {
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status st = it->symlink_status();
        std::string what = fs::is_symlink(st)        ? "link:" + fs::read_symlink(it->path()).string()
                           : fs::is_regular_file(st) ? "file:" + ReadFile(it->path())
                                                     : "folder";
        all[it->path().lexically_relative(root).string()] = what;
    }
    return all;
}

class TargetFolder : public ::testing::Test {
protected:
    void SetUp() override {
        payload = PatternBytes(300000, 31);
        WriteFile(root / "evil.dat", payload);
        WriteFile(root / "art.vpk", payload);
        testsupport::PublisherOptions options;
        options.root = root.path();
        publisher = std::make_unique<testsupport::PublisherProcess>(options);
        fs::create_directories(home);
        WriteFile(home / ".bashrc", "# the player's own settings\n");
        WriteFile(home / "art.vpk", "the player's file\n");
        fs::create_directories(install);
    }
    int Download(const std::string& name) {
        const std::string urls = publisher->httpsUrl("/" + name) + "\r\n";
        return NN_Down_nn(urls.c_str(), install.c_str(), nullptr, 9, 500);
    }

    testsupport::TempDir root, dir;
    fs::path home = dir / "home";
    fs::path install = dir / "games" / "install";
    std::string payload;
    std::unique_ptr<testsupport::PublisherProcess> publisher;
};

TEST_F(TargetFolder, LinksInTheFolderAreNeverFollowedByTheDownload) {
    // What a hostile archive would have liked to leave: a temporary name that leads out through
    // two links to the folder itself, and a final name that is a link to a file outside.
    fs::create_symlink("c1/c2/../../home/.bashrc", install / "evil.dat.kv!");
    fs::create_directory_symlink(".", install / "c1");
    fs::create_directory_symlink(".", install / "c2");
    fs::create_symlink(home / "art.vpk", install / "art.vpk");
    ASSERT_EQ(ReadFile(install / "evil.dat.kv!"), "# the player's own settings\n");
    const auto before = Checksum(home);

    EXPECT_EQ(Download("evil.dat"), 1);
    EXPECT_EQ(Download("art.vpk"), 1);
    EXPECT_EQ(Checksum(home), before);
    for (const char* name : {"evil.dat", "art.vpk"}) {
        EXPECT_FALSE(fs::is_symlink(install / name)) << name;
        EXPECT_EQ(ReadFile(install / name), payload) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(install / (std::string(name) + ".kv!")))) << name;
    }
}

TEST_F(TargetFolder, ATransferThatGotNoByteLeavesNoTemporaryFile) {
    // The list fetched from a host that does not have it.
    EXPECT_EQ(Download("checkdownloadlist.dat"), 0);
    EXPECT_FALSE(fs::exists(install / "checkdownloadlist.dat.kv!"));
    EXPECT_FALSE(fs::exists(install / "checkdownloadlist.dat"));
    // A partial file that got nothing more this time is kept for the next resume.
    WriteFile(install / "art.vpk.kv!", payload.substr(0, 1000));
    publisher->SetFault("/art.vpk", "404");
    EXPECT_EQ(Download("art.vpk"), 0);
    EXPECT_EQ(ReadFile(install / "art.vpk.kv!"), payload.substr(0, 1000));
}

}  // namespace
