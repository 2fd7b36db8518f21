/*
 * Tests choosing a drive and checking free space for the install folder. FakeMachine turns plain
 * tables (mounts, free bytes per path, removable devices, unwritable paths, home) into a
 * DriveSource, so BestFixedDrive, InstallRoot and DefaultInstallFolder run without the real
 * system. Other tests start from SystemDrives and replace only freeBytes or the mount callbacks.
 * FreeSpaceGB counts whole gigabytes, asks about the nearest existing folder, asks again once on
 * failure and reports through a view. The last tests use real ext4 scratch mounts and skip
 * themselves when those cannot be made.
 */
#include "workflow/drive_space.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <map>

#include "tests/support/recording_view.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/temp_dir.h"
#include "workflow/install_folder.h"

using workflow::DriveSource;
using workflow::MountEntry;

namespace {

// 2^30 bytes; the "GB" figures in these tests are whole multiples of this.
constexpr std::uint64_t kGiB = 1ull << 30;

// A fake machine: mounts with their free bytes; `removable` devices and `readOnlyRoots` as given.
struct FakeMachine {
    std::vector<MountEntry> mounts;
    // Looked up by exact path string; a path with no entry yields nullopt.
    std::map<std::string, std::uint64_t> free;
    std::vector<std::string> removableDevices;
    // A path is writable unless it appears here verbatim, so "/srv/" and "/srv" are different
    // entries.
    std::vector<std::string> unwritable;
    std::string home = "/home/player";

    // Callbacks in DriveSource order: mounts, removable check, freeBytes, writable check, home.
    DriveSource Source() const {
        return DriveSource{[this] { return mounts; },
                           [this](const std::string& dev) {
                               return std::find(removableDevices.begin(), removableDevices.end(), dev) !=
                                      removableDevices.end();
                           },
                           [this](const std::string& path) -> std::optional<std::uint64_t> {
                               auto it = free.find(path);
                               if (it == free.end()) return std::nullopt;
                               return it->second;
                           },
                           [this](const std::string& path) {
                               return std::find(unwritable.begin(), unwritable.end(), path) == unwritable.end();
                           },
                           [this] { return home; }};
    }
};

// Defaults give a writable local ext4 mount.
MountEntry Disk(const std::string& dev, const std::string& mount, const std::string& type = "ext4",
                const std::string& options = "rw,relatime") {
    return MountEntry{dev, mount, type, options};
}

}  // namespace

TEST(BestFixedDrive, MostFreeSpaceWinsStrictlyAndTiesKeepTheEarlierMount) {
    FakeMachine m;
    m.mounts = {Disk("/dev/sda1", "/"), Disk("/dev/sdb1", "/data"), Disk("/dev/sdc1", "/games")};
    m.free = {{"/", 20 * kGiB}, {"/data", 80 * kGiB + kGiB / 2}, {"/games", 80 * kGiB}};
    // /data (80.5 GiB) and /games (80 GiB) tie at 80 whole GB, so the earlier mount /data wins
    // over root's 20. The result carries a trailing slash.
    EXPECT_EQ(workflow::BestFixedDrive(m.Source()), "/data/");  // 80.5 and 80 are both 80 whole GB
}

TEST(BestFixedDrive, IgnoresWhatIsNotALocalFixedDisk) {
    FakeMachine m;
    // tmpfs, nfs4, a removable device, an "ro" mount, a squashfs loop and cifs are all skipped
    // despite 900 GiB each; only "/" with 10 GiB counts.
    m.mounts = {
        Disk("/dev/sda1", "/"),
        Disk("tmpfs", "/tmp", "tmpfs"),
        Disk("server:/export", "/net", "nfs4"),
        Disk("/dev/sdb1", "/media/usb"),
        Disk("/dev/sdc1", "/ro", "ext4", "ro,relatime"),
        Disk("/dev/loop3", "/snap/x", "squashfs"),
        Disk("//nas/share", "/smb", "cifs"),
    };
    m.removableDevices = {"/dev/sdb1"};
    m.free = {{"/", 10 * kGiB},    {"/tmp", 900 * kGiB},    {"/net", 900 * kGiB}, {"/media/usb", 900 * kGiB},
              {"/ro", 900 * kGiB}, {"/snap/x", 900 * kGiB}, {"/smb", 900 * kGiB}};
    EXPECT_EQ(workflow::BestFixedDrive(m.Source()), "/");
}

TEST(BestFixedDrive, UnderOneGigabyteIsNeverChosen) {
    FakeMachine m;
    m.mounts = {Disk("/dev/sda1", "/")};
    // kGiB - 1 is 0 whole GB; an empty string means no drive qualifies.
    m.free = {{"/", kGiB - 1}};
    EXPECT_EQ(workflow::BestFixedDrive(m.Source()), "");
}

TEST(BestFixedDrive, AnUnwritableMountIsRepresentedByTheHomeOnIt) {
    FakeMachine m;
    m.mounts = {Disk("/dev/sda1", "/"), Disk("/dev/sdb1", "/srv")};
    m.free = {{"/", 50 * kGiB}, {"/srv", 90 * kGiB}};
    // Both mounts are unwritable. "/" is kept through the home under it and returned as
    // "/home/player/", while /srv has no home under it and is dropped despite its 90 GiB.
    m.unwritable = {"/", "/srv/"};
    m.home = "/home/player";
    EXPECT_EQ(workflow::BestFixedDrive(m.Source()), "/home/player/");  // /srv: no home there, unusable
}

TEST(FreeSpace, WholeGigabytesTruncatedAndTheFiveGigabyteRule) {
    testsupport::TempDir dir;
    struct Case {
        std::uint64_t bytes;
        std::uint64_t gb;
        bool enough;
    } cases[] = {
        {5 * kGiB - 1, 4, false}, {5 * kGiB, 5, true}, {0, 0, false}, {(4 * kGiB) + kGiB * 99 / 100, 4, false}};
    for (const Case& c : cases) {
        DriveSource source = workflow::SystemDrives();
        std::string asked;
        source.freeBytes = [&](const std::string& path) -> std::optional<std::uint64_t> {
            asked = path;
            return c.bytes;
        };
        // The path does not exist yet, so the free-space callback is asked about the temp dir
        // itself, with no trailing slash.
        std::uint64_t gb = workflow::FreeSpaceGB(dir.str() + "/not/yet/made/", nullptr, source);
        EXPECT_EQ(gb, c.gb);
        EXPECT_EQ(gb >= workflow::kMinimumFreeGB, c.enough);
        EXPECT_EQ(asked, dir.str());  // the nearest existing level
    }
}

TEST(FreeSpace, UnreadableShowsReadSpaceFailAndCountsZero) {
    DriveSource source = workflow::SystemDrives();
    int calls = 0;
    source.freeBytes = [&](const std::string&) -> std::optional<std::uint64_t> {
        ++calls;
        // errno is set so the reported text carries that code, e.g. "read space fail-" followed by
        // EIO's number.
        errno = EIO;
        return std::nullopt;
    };
    testsupport::RecordingView view;
    EXPECT_EQ(workflow::FreeSpaceGB("/", &view, source), 0u);
    EXPECT_EQ(calls, 2);  // asked once more before giving up
    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_EQ(view.messages()[0].text, "read space fail-" + std::to_string(EIO));
    EXPECT_EQ(view.messages()[0].caption, "result");
}

TEST(FreeSpace, RealFilesystemAnswers) {
    testsupport::TempDir dir;
    testsupport::RecordingView view;
    // Uses the real filesystem through the default source; a readable temp dir produces no
    // message.
    workflow::FreeSpaceGB(dir.str(), &view);
    EXPECT_TRUE(view.messages().empty());
}

TEST(InstallFolder, DiskLineAndWatchdog) {
    EXPECT_EQ(workflow::DiskSpaceLineText(17),
              "At least 5 GB of free disk space is required. Disk space available: 17 GB.");
    DriveSource source = workflow::SystemDrives();
    source.freeBytes = [](const std::string&) -> std::optional<std::uint64_t> { return 2 * kGiB; };
    testsupport::RecordingView view;
    // 3 GiB still to come on a disk with 2 GB free fires; 2 GiB to come does not; nothing done yet does not.
    EXPECT_TRUE(workflow::DiskSpaceWatchdog(4096, 1024, "/", view, source));
    EXPECT_FALSE(workflow::DiskSpaceWatchdog(3072, 1024, "/", view, source));
    EXPECT_FALSE(workflow::DiskSpaceWatchdog(8192, 0, "/", view, source));
    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_EQ(view.messages()[0].text, workflow::kWatchdogText);
    EXPECT_EQ(view.messages()[0].caption, "tips");
}

TEST(FreeSpace, CountsOnlyWhatThePlayerCanUseOnADiskWithReservedBlocks) {
    // Two real ext4 disks: "reserved" has more free blocks, but half of them are root's only.
    testsupport::TempDir dir;
    std::string why;
    auto reserved = testsupport::ScratchMount::Ext4(dir / "reserved", 10 * kGiB, 50, &why);
    if (!reserved) GTEST_SKIP() << "no ext4 with reserved blocks to measure: " << why;
    auto plain = testsupport::ScratchMount::Ext4(dir / "plain", 6 * kGiB, 0, &why);
    if (!plain) GTEST_SKIP() << "no second ext4 to compare with: " << why;

    struct statvfs st {};
    ASSERT_EQ(statvfs(reserved->path().c_str(), &st), 0);
    // f_bavail counts blocks an unprivileged user may use, while f_bfree also counts root's
    // reserved ones. The two assertions confirm the setup: over 9 GiB free, yet under 5 GiB
    // usable.
    const std::uint64_t usable = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    ASSERT_GT(static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize, 9 * kGiB);
    ASSERT_LT(usable, 5 * kGiB);

    testsupport::RecordingView view;
    // The folder does not exist, so free space is measured at the mount and must match the usable
    // figure, not the free blocks.
    const std::uint64_t gb = workflow::FreeSpaceGB(reserved->path().string() + "/Games/new", &view);
    EXPECT_EQ(gb, usable / kGiB);
    EXPECT_LT(gb, workflow::kMinimumFreeGB);  // the 5 GB rule refuses it
    EXPECT_EQ(workflow::DiskSpaceLineText(gb),
              "At least 5 GB of free disk space is required. Disk space available: " + std::to_string(gb) + " GB.");

    // As fixed disks, the one with more space for the player wins though it has fewer free blocks.
    DriveSource source = workflow::SystemDrives();
    // The device names are made up, but freeBytes is still the real one, so it measures these two
    // mounts. Removable is forced false, so both qualify, and the plain 6 GiB disk wins.
    std::vector<MountEntry> mounts = {{"/dev/sdy1", reserved->path().string(), "ext4", "rw"},
                                      {"/dev/sdz1", plain->path().string(), "ext4", "rw"}};
    source.mounts = [mounts] { return mounts; };
    source.removable = [](const std::string&) { return false; };
    EXPECT_EQ(workflow::BestFixedDrive(source), plain->path().string() + "/");
}

TEST(InstallFolder, WithNoQualifyingDiskTheHomeStandsInNeverARelativeFolder) {
    testsupport::TempDir dir;
    // Points the settings store at the temp dir for this test and unsets it at the end.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);  // the settings store of this test only
    FakeMachine none;                                        // an empty mount table (MORVANE_MOUNTS=/dev/null)
    FakeMachine zfs;                                         // a root on ZFS: no block device behind it
    zfs.mounts = {Disk("rpool/ROOT/debian", "/", "zfs"), Disk("rpool/home", "/home", "zfs")};
    zfs.free = {{"/", 500 * kGiB}, {"/home", 500 * kGiB}};
    // An empty mount table and a ZFS root with no block device behind it both leave no fixed
    // drive. The home, with a trailing slash, becomes the install root, and the default folder
    // appends kDefaultFolderSuffix.
    for (FakeMachine* m : {&none, &zfs}) {
        m->home = (dir / "home").string();
        EXPECT_EQ(workflow::BestFixedDrive(m->Source()), "");
        EXPECT_EQ(workflow::InstallRoot(m->Source()), (dir / "home").string() + "/");
        EXPECT_EQ(workflow::DefaultInstallFolder(m->Source()),
                  (dir / "home").string() + "/" + workflow::kDefaultFolderSuffix);
    }
    // A HOME that is not absolute is not taken: the user's entry in the password database is.
    none.home = "relative/home";
    const std::string root = workflow::InstallRoot(none.Source());
    // The fallback depends on the account running the test, so it is only checked to be absolute
    // and not the relative value.
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.front(), '/');
    EXPECT_NE(root, "relative/home/");
    // A qualifying disk still wins over the home.
    FakeMachine disk;
    disk.mounts = {Disk("/dev/sda1", "/")};
    disk.free = {{"/", 50 * kGiB}};
    disk.home = (dir / "home").string();
    // A 50 GiB writable ext4 root qualifies, so it is chosen instead of the home.
    EXPECT_EQ(workflow::InstallRoot(disk.Source()), "/");
    unsetenv("XDG_CONFIG_HOME");
}
