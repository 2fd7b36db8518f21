// Archives built to write outside the install folder: whatever their links and their order,
// nothing outside changes and no link is left that a later write could follow.
#include "extract/extract7z.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/extract/seven_zip_tool.h"
#include "tests/support/log_capture.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::Extract7z;
using extracttest::List7z;
using extracttest::Make7z;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Every entry under `root` with what identifies it: a file's bytes, a link's text, a folder's
// mode. Links are never followed.
std::map<std::string, std::string> Checksum(const fs::path& root) {
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status st = it->symlink_status();
        std::string what;
        if (fs::is_symlink(st)) {
            what = "link:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(st)) {
            what = "file:" + ReadFile(it->path());
        } else {
            what = "folder:" + std::to_string(static_cast<int>(st.permissions()));
        }
        all[it->path().lexically_relative(root).string()] = what;
    }
    return all;
}

// Every symbolic link under `root`.
std::vector<std::string> LinksUnder(const fs::path& root) {
    std::vector<std::string> links;
    for (const auto& [path, what] : Checksum(root)) {
        if (what.rfind("link:", 0) == 0) links.push_back(path + " -> " + what.substr(5));
    }
    return links;
}

// Runs the extraction and hands back its debug lines, one per line.
int ExtractQuietly(const fs::path& out, const fs::path& archive, std::string* printed = nullptr) {
    testsupport::LogCapture log;
    int result = Extract7z(out.c_str(), archive.c_str(), nullptr);
    if (printed != nullptr) {
        printed->clear();
        for (const std::string& line : log.Lines()) *printed += line + "\n";
    }
    return result;
}

// A player's home beside the install folder "<dir>/games/install", where "../../home" from the
// install folder lands.
class HostileArchive : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / ".config");
        WriteFile(home / ".bashrc", "# the player's own settings\n");
        WriteFile(home / ".config" / "app.ini", "[app]\n");
        WriteFile(home / "outside.txt", "outside\n");
        fs::create_directories(install);
        fs::create_directories(make);
        before = Checksum(home);
    }
    // Builds `archive` with the real 7z from `inputs` in `make`, links stored as links.
    fs::path Archive(const std::string& name, const std::vector<std::string>& inputs,
                     const std::vector<std::string>& switches = {"-snl"}) {
        fs::path archive = dir / name;
        EXPECT_TRUE(Make7z(make, archive, switches, inputs)) << name;
        return archive;
    }
    void ExpectHomeUnchanged(const std::string& label) { EXPECT_EQ(Checksum(home), before) << label; }

    testsupport::QuietDebug quiet;
    TempDir dir;
    fs::path home = dir / "home";
    fs::path install = dir / "games" / "install";
    fs::path make = dir / "make";
    std::map<std::string, std::string> before;
};

TEST_F(HostileArchive, LinksThatLeadOutTogetherAreRefusedInEveryOrder) {
    // Each link looks harmless alone; "c1/c2" is the folder itself, so "../.." climbs out.
    fs::create_symlink("c1/c2/../../home/.bashrc", make / "evil.dat.kv!");
    fs::create_symlink(".", make / "c1");
    fs::create_symlink(".", make / "c2");
    WriteFile(make / "game.txt", "game\n");
    const std::vector<std::vector<std::string>> orders = {{"evil.dat.kv!", "c1", "c2", "game.txt"},
                                                          {"c1", "c2", "evil.dat.kv!", "game.txt"},
                                                          {"c2", "evil.dat.kv!", "c1", "game.txt"},
                                                          {"game.txt", "c1", "evil.dat.kv!", "c2"}};
    for (std::size_t i = 0; i < orders.size(); ++i) {
        fs::path archive = Archive("order" + std::to_string(i) + ".7z", orders[i]);
        ASSERT_NE(List7z(archive).find("Path = evil.dat.kv!"), std::string::npos);
        std::string printed;
        EXPECT_EQ(ExtractQuietly(install, archive, &printed), 4) << i;
        EXPECT_NE(printed.find("ERROR: Refused entry evil.dat.kv! : link target passes through a link"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(ReadFile(install / "game.txt"), "game\n");
        EXPECT_EQ(LinksUnder(install), std::vector<std::string>{}) << i;
        ExpectHomeUnchanged("order " + std::to_string(i));
    }
}

TEST_F(HostileArchive, LinksOutwardOrToLinksAreRefusedAndNothingOutsideChanges) {
    WriteFile(make / "file.txt", "inside\n");
    fs::create_directories(make / "sub");
    fs::create_symlink("file.txt", make / "l1");
    fs::create_symlink("l1", make / "l2");                          // a link to a link
    fs::create_symlink("sub/../l1", make / "l3");                   // a link to a link, spelled around
    fs::create_symlink((home / ".bashrc").string(), make / "abs");  // an absolute target
    fs::create_symlink("../../home/.bashrc", make / "up");          // climbs out
    fs::create_symlink("../../../home", make / "sub" / "deep");     // climbs out from a folder
    struct Case {
        const char* archive;
        std::vector<std::string> inputs;
    } cases[] = {
        {"to-link.7z", {"file.txt", "l1", "l2"}}, {"to-link-around.7z", {"l3", "file.txt", "sub", "l1"}},
        {"absolute.7z", {"abs", "file.txt"}},     {"up.7z", {"file.txt", "up"}},
        {"deep.7z", {"sub", "file.txt"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(install);
        fs::create_directories(install);
        EXPECT_EQ(ExtractQuietly(install, Archive(c.archive, c.inputs)), 4) << c.archive;
        EXPECT_EQ(LinksUnder(install), std::vector<std::string>{}) << c.archive;
        ExpectHomeUnchanged(c.archive);
    }
    // The same kind of link, pointing at a file inside, is made.
    std::string printed;
    EXPECT_EQ(ExtractQuietly(install, Archive("fine.7z", {"file.txt", "l1"}), &printed), 0) << printed;
    EXPECT_EQ(LinksUnder(install), std::vector<std::string>{"l1 -> file.txt"}) << printed;
}

TEST_F(HostileArchive, LinksAlreadyInTheFolderAreReplacedOrRefusedNeverFollowed) {
    // Links left in the install folder by someone else: one where a file goes, a hard link to a
    // file outside where another file goes, one where a folder of the archive goes.
    fs::create_directories(install / "docs");
    fs::create_symlink(home / ".bashrc", install / "docs" / "readme.txt");
    fs::create_hard_link(home / "outside.txt", install / "hard.txt");
    fs::create_directory_symlink(home / ".config", install / "config");
    fs::create_directories(make / "docs");
    fs::create_directories(make / "config");
    WriteFile(make / "docs" / "readme.txt", "readme\n");
    WriteFile(make / "hard.txt", "replaced\n");
    WriteFile(make / "config" / "app.ini", "[game]\n");

    EXPECT_EQ(ExtractQuietly(install, Archive("files.7z", {"docs", "hard.txt"})), 0);
    EXPECT_EQ(ReadFile(install / "docs" / "readme.txt"), "readme\n");
    EXPECT_FALSE(fs::is_symlink(install / "docs" / "readme.txt"));
    EXPECT_EQ(ReadFile(install / "hard.txt"), "replaced\n");
    std::string printed;
    EXPECT_EQ(ExtractQuietly(install, Archive("config.7z", {"config"}), &printed), 4);
    EXPECT_NE(printed.find("ERROR: Refused entry config : a link stands where the folder goes"), std::string::npos)
        << printed;
    ExpectHomeUnchanged("links in the folder");
}

TEST_F(HostileArchive, AFolderIsNotReplacedByALinkAndLaterWritesStayInside) {
    fs::create_directories(make / "data");
    WriteFile(make / "data" / "level.dat", "level\n");
    ASSERT_EQ(ExtractQuietly(install, Archive("folder.7z", {"data"})), 0);
    // A later archive puts a link where the folder stands: outward, then inward.
    fs::remove_all(make / "data");
    fs::create_directory_symlink("../../home", make / "data");
    EXPECT_EQ(ExtractQuietly(install, Archive("outward.7z", {"data"})), 4);
    fs::remove(make / "data");
    fs::create_directories(make / "elsewhere");
    fs::create_directory_symlink("elsewhere", make / "data");
    std::string printed;
    EXPECT_EQ(ExtractQuietly(install, Archive("inward.7z", {"data", "elsewhere"}), &printed), 4);
    EXPECT_NE(printed.find("ERROR: Can not delete output file"), std::string::npos) << printed;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(install / "data")));
    EXPECT_EQ(ReadFile(install / "data" / "level.dat"), "level\n");
    ExpectHomeUnchanged("folder and link");
}

TEST_F(HostileArchive, AHardLinkEntryToAFileOutsideIsRefused) {
    // 7z keeps hard links between stored files: one name inside, the other the decoy's full path.
    fs::create_hard_link(home / "outside.txt", make / "twin.txt");
    const auto links = fs::hard_link_count(home / "outside.txt");
    fs::path archive = Archive("hard.7z", {(home / "outside.txt").string(), "twin.txt"}, {"-snh", "-spf"});
    EXPECT_EQ(ExtractQuietly(install, archive), 4);
    EXPECT_EQ(fs::hard_link_count(home / "outside.txt"), links);
    for (const auto& [path, what] : Checksum(install)) {
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
    }
    ExpectHomeUnchanged("hard link");
}

TEST(ArchiveBomb, AnArchiveLargerUnpackedThanTheFreeSpaceIsRefusedBeforeWriting) {
    testsupport::QuietDebug quiet;
    TempDir dir;
    std::string why;
    auto disk = testsupport::ScratchMount::Tmpfs(dir / "disk", 16 << 20, &why);
    if (!disk) GTEST_SKIP() << "no small filesystem to fill: " << why;
    // 64 MiB of zeros packs into a few KiB.
    ASSERT_EQ(extracttest::MakeBombArchive(dir.path()), dir / "bomb.7z");
    ASSERT_TRUE(Make7z(dir / "make", dir / "fits.7z", {}, {"small.txt"}));
    ASSERT_LT(fs::file_size(dir / "bomb.7z"), 1u << 20);

    struct statvfs before {};
    ASSERT_EQ(statvfs(disk->path().c_str(), &before), 0);
    std::string printed;
    EXPECT_EQ(ExtractQuietly(disk->path() / "game", dir / "bomb.7z", &printed), extract::kExtractNoSpace);
    EXPECT_NE(printed.find("ERROR: " + (dir / "bomb.7z").string() + " : unpacks to 67108870 bytes"), std::string::npos)
        << printed;
    struct statvfs after {};
    ASSERT_EQ(statvfs(disk->path().c_str(), &after), 0);
    EXPECT_EQ(after.f_bavail, before.f_bavail);  // not one block written
    EXPECT_TRUE(fs::is_empty(disk->path() / "game"));
    // What fits is extracted as always.
    EXPECT_EQ(ExtractQuietly(disk->path() / "game", dir / "fits.7z"), 0);
    EXPECT_EQ(ReadFile(disk->path() / "game" / "small.txt"), "small\n");
}

}  // namespace
