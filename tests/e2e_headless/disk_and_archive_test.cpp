// Hostile disks and archives: the run ends with the true cause, every entry is written or the
// extraction fails, a host's other file is never joined to another's, names keep their bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e_headless/install_fixture.h"
#include "tests/support/child_process.h"

namespace e2e {
namespace {

using std::chrono::seconds;

// Failing runs get kBound + 20 s to finish, so that the EXPECT_LT on duration, and not the wait,
// is what reports a run that is too slow.
constexpr seconds kBound{100};

// Runs the system's 7z with `args` to its end; true when it exits with 0.
bool Run7z(const std::vector<std::string>& args) {
    std::vector<std::string> all{"/usr/bin/7z"};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = testsupport::StartChild(all);
    const std::optional<int> status = testsupport::WaitChild(pid, std::chrono::seconds(60));
    // A 7z still running after 60 s is stopped and counts as failed, since an empty optional never
    // compares equal to 0.
    if (!status) testsupport::StopChild(pid, std::chrono::seconds(2));
    return status == 0;
}

// The demo game's archive with `extra` files (name -> bytes) added at its top, served listed.
std::string ArchiveWith(const fs::path& work, const std::vector<std::pair<std::string, std::string>>& extra) {
    fs::create_directories(work / "extra");
    // Works on a copy, so the demo site's own archive is never changed; overwrite_existing lets a
    // work folder be used again.
    fs::copy_file(DemoSite() / "en_my/1/morvane.7z", work / "game.7z", fs::copy_options::overwrite_existing);
    // The 7z command "a" adds the listed files to the archive; -bd turns off its progress
    // indicator and -y answers yes to every prompt.
    std::vector<std::string> args{"a", "-bd", "-y", (work / "game.7z").string()};
    for (const auto& [name, bytes] : extra) {
        testsupport::WriteFile(work / "extra" / name, bytes);
        args.push_back((work / "extra" / name).string());
    }
    // An empty string means 7z failed, and callers assert on that before serving it.
    return Run7z(args) ? testsupport::ReadFile(work / "game.7z") : std::string();
}

// A stored path of 4,094 bytes: no program can open it below the install folder.
std::string LongStoredPath() {
    std::string path;
    // Sixteen folders of 250 bytes plus a slash make 16 × 251 = 4,016 bytes; the file name takes
    // the remaining 4,094 − 4,016 = 78 bytes.
    for (int i = 0; i < 16; ++i) path += std::string(250, 'd') + "/";
    return path + std::string(4094 - path.size(), 'f');
}

// Runs a system tool to its end (bounded); true when it exits with 0.
bool RunTool(const std::vector<std::string>& args) {
    // A missing or non-executable tool fails at once, without starting a child.
    if (::access(args[0].c_str(), X_OK) != 0) return false;
    const pid_t pid = testsupport::StartChild(args);
    const std::optional<int> status = testsupport::WaitChild(pid, std::chrono::seconds(60));
    if (!status) testsupport::StopChild(pid, std::chrono::seconds(2));
    return status == 0;
}

// A btrfs of 6 GB (a sparse image, loop-mounted) whose subvolume "games" has a qgroup limit: the
// quota runs out while the free space the system reports stays in gigabytes, past the 5 GB rule.
class QuotaDisk {
public:
    // Every failing step returns null with its reason in *why, so the test can skip instead of
    // failing; root is checked first because the loop mount needs it.
    static std::unique_ptr<QuotaDisk> Make(const fs::path& folder, const std::string& limit, std::string* why) {
        if (::geteuid() != 0) {
            *why = "loop-mounting a btrfs image needs root";
            return nullptr;
        }
        fs::create_directories(folder);
        const fs::path image = folder.string() + ".img";
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // off_t{6} << 30 is 6 × 1,073,741,824 = 6,442,450,944 bytes.
        const bool sized = fd >= 0 && ::ftruncate(fd, off_t{6} << 30) == 0;
        if (fd >= 0) ::close(fd);
        if (!sized || !RunTool({"/usr/sbin/mkfs.btrfs", "-q", image})) {
            fs::remove(image);
            *why = "mkfs.btrfs is missing or failed (btrfs-progs)";
            return nullptr;
        }
        if (!RunTool({"/usr/bin/mount", "-o", "loop", image, folder})) {
            fs::remove(image);
            *why = "mount -o loop of a btrfs image failed here";
            return nullptr;
        }
        // From here the object owns the mount: returning null below destroys it, which unmounts
        // and deletes the image.
        std::unique_ptr<QuotaDisk> disk(new QuotaDisk(folder, image));
        // The limit is set on the games subvolume only, so the installer has to write below
        // games() for the quota to apply.
        if (!RunTool({"/usr/bin/btrfs", "quota", "enable", folder}) ||
            !RunTool({"/usr/bin/btrfs", "subvolume", "create", folder / "games"}) ||
            !RunTool({"/usr/bin/btrfs", "qgroup", "limit", limit, folder / "games"})) {
            *why = "btrfs quota groups are not available here";
            return nullptr;
        }
        return disk;
    }
    ~QuotaDisk() {
        RunTool({"/usr/bin/umount", folder_});
        fs::remove(image_);
    }
    // Copying is deleted because two owners would each unmount and delete the same image.
    QuotaDisk(const QuotaDisk&) = delete;
    QuotaDisk& operator=(const QuotaDisk&) = delete;
    fs::path games() const { return folder_ / "games"; }

private:
    // Private, so a QuotaDisk exists only once Make has created and mounted its image.
    QuotaDisk(fs::path folder, fs::path image) : folder_(std::move(folder)), image_(std::move(image)) {}
    fs::path folder_, image_;
};

using DiskAndArchive = InstallFixture;

TEST_F(DiskAndArchive, AQuotaThatRunsOutEndsTheRunWithTheDiskSpaceMessage) {
    std::string why;
    // The downloads (10 MB) fit, the extraction's 3 MB more do not.
    auto disk = QuotaDisk::Make(dir_.path() / "quota", "12M", &why);
    if (!disk) GTEST_SKIP() << "no real quota on this machine: " << why;
    StartHosts(DemoSite());
    const fs::path install = disk->games() / "install";

    RunResult run = RunInstaller(install.string() + "/", kBound + seconds(20));
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_LT(run.duration, kBound);
    // The disk-space message, whichever step the quota stopped.
    EXPECT_TRUE(run.output.find("There is not enough storage space") != std::string::npos ||
                run.output.find("the disk is full") != std::string::npos)
        << run.output;
    // The quota error must not be taken for a broken archive.
    EXPECT_EQ(run.output.find("damaged"), std::string::npos) << run.output;
    EXPECT_EQ(Requests("1/morvane.7z"), 1) << "a good archive is never deleted and fetched again";
    EXPECT_EQ(run.output.find("The game was started"), std::string::npos) << run.output;
}

TEST_F(DiskAndArchive, NamesThatAreNotUtf8AreInstalledWithTheBytesTheArchiveHolds) {
    const fs::path site = dir_.path() / "site";
    CopySite(DemoSite(), site);
    // The byte \xe9 followed by "." cannot occur in UTF-8, which makes this name invalid UTF-8.
    const std::string latin1 = "caf\xe9.txt";
    const std::string archive = ArchiveWith(dir_.path() / "make", {{latin1, "menu\n"}});
    ASSERT_FALSE(archive.empty());
    ServeListedArchive(site, archive);
    StartHosts(site);

    RunResult run = RunInstaller(install_.string() + "/", kBound);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(testsupport::ReadFile(install_ / latin1), "menu\n");
    EXPECT_FALSE(fs::exists(install_ / "caf\xee\xbf\xa9.txt"));
    // The manifest records the name as written, so the check finds the file.
    RunResult verify = RunHeadless({"--verify", install_.string()}, seconds(60));
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
}

TEST_F(DiskAndArchive, AHostWhoseArchiveHasAnotherSizeNeverGivesItsBytes) {
    const fs::path site = dir_.path() / "site";
    CopySite(DemoSite(), site);
    StartHosts(site);
    const std::string listed = testsupport::ReadFile(site / "en_my/1/morvane.7z");
    // The primary breaks every answer half way, the CDN has no archive, the secondary another build.
    primary().SetFault("/en_my/1/morvane.7z", "close=" + std::to_string(listed.size() / 2));
    cdn().SetFault("/1/morvane.7z", "404");
    // Four fifths of the listed archive: a shorter file that starts with the same bytes, so only
    // its size tells it apart.
    testsupport::WriteFile(site / "other.7z", listed.substr(0, listed.size() * 4 / 5));
    secondary().SetFault("/en_my/1/morvane.7z", "redirect=" + secondary().httpsUrl("/other.7z"));

    RunResult run = RunInstaller(install_.string() + "/", kBound + seconds(20));
    // Finishing and giving up with 3 are both allowed; what matters is that the other file is
    // never requested.
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.exitCode << "\n" << run.output;
    EXPECT_LT(run.duration, kBound);
    EXPECT_EQ(secondary().RequestCount("/other.7z"), 0) << "no byte of another size is asked for";
    if (run.exitCode == 0) ExpectGameFilesAndPackages();
}

TEST_F(DiskAndArchive, AnEntryThatCannotBeWrittenEndsTheRunNamingItsPath) {
    const fs::path site = dir_.path() / "site";
    CopySite(DemoSite(), site);
    const fs::path make = dir_.path() / "make";
    ASSERT_FALSE(ArchiveWith(make, {{"deep.txt", "too deep\n"}}).empty());
    const std::string stored = LongStoredPath();
    // The 7z command "rn" renames deep.txt inside the archive to the 4,094-byte path, without
    // creating that path on disk.
    ASSERT_TRUE(Run7z({"rn", "-bd", (make / "game.7z").string(), "deep.txt", stored}));
    ServeListedArchive(site, testsupport::ReadFile(make / "game.7z"));
    StartHosts(site);

    RunResult run = RunInstaller(install_.string() + "/", kBound + seconds(20));
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_LT(run.duration, kBound);
    EXPECT_NE(run.output.find("File name too long"), std::string::npos) << run.output;
    // Only a 300-byte prefix of the stored path has to appear in the output.
    EXPECT_NE(run.output.find(stored.substr(0, 300)), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("The game was started"), std::string::npos) << run.output;
    EXPECT_EQ(Requests("1/morvane.7z"), 1) << "the archive is not at fault: it is not fetched again";
    // The downloaded archive stays in tmp_download, which fits the single request above.
    EXPECT_TRUE(fs::exists(install_ / "tmp_download/morvane.7z"));
}

TEST_F(DiskAndArchive, AFolderLinkInTheInstallFolderIsReportedAsSuchNotAsADamagedArchive) {
    const fs::path site = dir_.path() / "site";
    CopySite(DemoSite(), site);
    StartHosts(site);
    std::string folder;
    // Takes the top folder of the first demo file that sits in a subfolder, so that the extraction
    // has to write through it.
    for (const auto& [path, bytes] : GameFiles()) {
        if (path.find('/') != std::string::npos) {
            folder = path.substr(0, path.find('/'));
            break;
        }
    }
    ASSERT_FALSE(folder.empty()) << "the demo game has no folder";
    fs::create_directories(dir_.path() / "elsewhere");
    fs::create_directories(install_);
    // The link takes that folder's place before the run, pointing outside the install folder.
    fs::create_directory_symlink(dir_.path() / "elsewhere", install_ / folder);

    RunResult run = RunInstaller(install_.string() + "/", kBound + seconds(20));
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_LT(run.duration, kBound);
    EXPECT_NE(run.output.find((install_ / folder).string()), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("link"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("damaged"), std::string::npos) << run.output;
    EXPECT_EQ(Requests("1/morvane.7z"), 1);
    // Nothing was written through the link into the folder it points at.
    EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
}

TEST_F(DiskAndArchive, ARepairThatMeetsAFolderLinkSaysSo) {
    StartHosts(DemoSite());
    RunResult run = RunInstaller(install_.string() + "/", kBound);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::string folder;
    for (const auto& [path, bytes] : GameFiles()) {
        if (path.find('/') != std::string::npos) {
            folder = path.substr(0, path.find('/'));
            break;
        }
    }
    ASSERT_FALSE(folder.empty()) << "the demo game has no folder";
    fs::create_directories(dir_.path() / "elsewhere");
    // The installed folder is removed first, because a symlink cannot be created over an existing
    // folder.
    fs::remove_all(install_ / folder);
    fs::create_directory_symlink(dir_.path() / "elsewhere", install_ / folder);

    RunResult repair = RunHeadless({"--repair", install_.string()}, seconds(120));
    EXPECT_EQ(repair.exitCode, 3) << repair.output;
    // The repair's message must name the step and the linked folder at which the extraction
    // stopped.
    EXPECT_NE(repair.output.find("The damaged files could not be extracted again. Extracting morvane.7z stopped at " +
                                 (install_ / folder).string()),
              std::string::npos)
        << repair.output;
    EXPECT_NE(repair.output.find("link"), std::string::npos) << repair.output;
    EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
}

}  // namespace
}  // namespace e2e
