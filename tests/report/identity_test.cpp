/*
 * Checks how the device identity is derived: adapter addresses from a sysfs-style directory,
 * filesystem serials, the processor signature, and the OS name from os-release text. Most tests
 * point the functions at files written in a temporary directory, so their inputs are fixed. A few
 * run against this machine and check only shape and stability. The fingerprint concatenates
 * adapter addresses, two volume serials and the processor signature. The device id is its
 * upper-case MD5, checked against the openssl reference.
 */
#include "report/identity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/report/md5_reference.h"
#include "tests/support/temp_dir.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// One fake network interface, described by the files its directory holds.
struct Adapter {
    const char* name;
    int index;
    int type;
    const char* flags;
    const char* address;
};

// Writes each adapter as a subdirectory holding ifindex, type, flags and address files, each value
// followed by a line feed.
void MakeAdapters(const std::filesystem::path& dir, const std::vector<Adapter>& adapters) {
    for (const Adapter& a : adapters) {
        std::filesystem::create_directories(dir / a.name);
        WriteFile(dir / a.name / "ifindex", std::to_string(a.index) + "\n");
        WriteFile(dir / a.name / "type", std::to_string(a.type) + "\n");
        WriteFile(dir / a.name / "flags", std::string(a.flags) + "\n");
        WriteFile(dir / a.name / "address", std::string(a.address) + "\n");
    }
}

// Returns the vendor_id value after its ": " separator, or empty when the file or the line is
// absent.
std::string CpuInfoVendor() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("vendor_id", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return {};
}

}  // namespace

TEST(Adapters, InInterfaceIndexOrderWithoutLoopbackZeroOrShortAddresses) {
    TempDir dir;
    MakeAdapters(dir.path(),
                 {
                     {"wlan0", 3, 1, "0x1003", "a0:b1:c2:d3:e4:f5"},
                     {"lo", 1, 772, "0x9", "00:00:00:00:00:00"},
                     {"eth0", 2, 1, "0x1003", "02:fc:00:00:00:01"},
                     {"lo2", 4, 1, "0x9", "02:00:00:00:00:09"},     // loopback by its flags
                     {"dummy", 5, 1, "0x82", "00:00:00:00:00:00"},  // no address
                     {"tun0", 6, 65534, "0x1091", ""},              // none at all
                     {"ib0", 7, 32, "0x1003", "80:00:02:08:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01"},
                     {"short", 8, 1, "0x1003", "01:02:03"},
                 });
    // Only eth0, wlan0 and ib0 survive. lo and lo2 carry the 0x8 loopback flag, dummy is all
    // zeros, tun0 has no address, and short has fewer than six bytes. They come in ifindex order
    // 2, 3, 7. ib0's long address keeps only its first six bytes, upper-cased and without colons.
    std::vector<std::string> expected = {"02FC00000001", "A0B1C2D3E4F5", "80000208FE80"};
    EXPECT_EQ(report::AdapterAddresses(dir.str()), expected);
    // A missing directory yields no adapters rather than an error.
    EXPECT_TRUE(report::AdapterAddresses((dir / "missing").string()).empty());
}

TEST(Fingerprint, LayoutTable) {
    // Processor signature in the digits-dash-vendor form that ProcessorSignature returns.
    const std::string cpu = "3219913727-GenuineIntel";
    struct Case {
        const char* name;
        std::vector<std::string> adapters;
        std::optional<std::uint32_t> first, second;
        std::optional<std::string> processor;
        std::string expected;
    } cases[] = {
        {"two adapters, C: 1234, no D:",
         {"02FC00000001", "A0B1C2D3E4F5"},
         1234u,
         std::nullopt,
         cpu,
         "02FC00000001A0B1C2D3E4F5"
         "1234"
         "1234" +
             cpu},
        {"both volumes",
         {"02FC00000001"},
         1234u,
         4000000000u,
         cpu,
         "02FC00000001"
         "1234"
         "4000000000" +
             cpu},
        {"no volumes", {}, std::nullopt, std::nullopt, cpu, "00" + cpu},
        {"no C: but a D:", {}, std::nullopt, 7u, std::nullopt, "07"},
        {"no processor signature", {"02FC00000001"}, 1u, 2u, std::nullopt, "02FC0000000112"},
    };
    // The cases show the layout: adapters, then the first serial, then the second, which repeats
    // the first when absent. A missing first serial becomes "0", so none at all gives "00", and C:
    // absent with D: 7 gives "07". A missing processor adds nothing.
    for (const Case& c : cases) {
        EXPECT_EQ(report::ComposeFingerprint(c.adapters, c.first, c.second, c.processor), c.expected) << c.name;
    }
    // 100 adapters give 1200 address characters plus serials and signature, so the result is cut
    // to 1023 characters.
    std::vector<std::string> many(100, "02FC00000001");
    EXPECT_EQ(report::ComposeFingerprint(many, 1u, 1u, cpu).size(), 1023u);
}

TEST(Filesystems, NextLocalOneIsTheFirstOtherReadWriteBlockDevice) {
    TempDir dir;
    const std::string root = "/dev/shm";
    // /dev/shm needs a serial that differs from the temporary directory's, because the expected
    // pick lives in that directory and must count as another filesystem.
    if (!report::FilesystemSerial(root) || report::FilesystemSerial(root) == report::FilesystemSerial(dir.str())) {
        GTEST_SKIP() << "needs /dev/shm on a filesystem of its own";
    }
    for (const char* sub : {"ro dir", "other", "with space"}) std::filesystem::create_directories(dir / sub);
    std::string t = dir.str();
    // Mount table rows use \040 for a space, as /proc/mounts does. proc and tmpfs are not /dev
    // devices, both /dev/shm rows are the root, "ro dir" is read-only, and "gone" does not exist.
    // That leaves "with space" as the first match, ahead of the later /dev/vde row.
    WriteFile(dir / "mounts",
              "proc /proc proc rw,relatime 0 0\n"
              "/dev/vda1 /dev/shm tmpfs rw 0 0\n"
              "/dev/vda2 /dev//shm tmpfs rw 0 0\n"  // the root filesystem again
              "/dev/vdb " +
                  t +
                  "/ro\\040dir ext4 ro,relatime 0 0\n"
                  "tmpfs " +
                  t +
                  "/other tmpfs rw 0 0\n"
                  "/dev/vdc " +
                  t +
                  "/gone ext4 rw 0 0\n"  // cannot be queried
                  "/dev/vdd " +
                  t +
                  "/with\\040space ext4 rw,relatime 0 0\n"
                  "/dev/vde " +
                  t + "/other ext4 rw 0 0\n");
    EXPECT_EQ(report::NextLocalFilesystem((dir / "mounts").string(), root), t + "/with space");
    WriteFile(dir / "only-root", "/dev/vda1 /dev/shm tmpfs rw 0 0\n");
    // A table holding only the root, or no table file at all, gives an empty path.
    EXPECT_EQ(report::NextLocalFilesystem((dir / "only-root").string(), root), "");
    EXPECT_EQ(report::NextLocalFilesystem((dir / "no-table").string(), root), "");
}

TEST(Filesystems, SerialIsStableAndFailsForMissingPaths) {
    TempDir dir;
    auto serial = report::FilesystemSerial(dir.str());
    ASSERT_TRUE(serial.has_value());
    // The same path gives the same serial twice, and a nonexistent path gives no value.
    EXPECT_EQ(report::FilesystemSerial(dir.str()), serial);
    EXPECT_FALSE(report::FilesystemSerial((dir / "nothing/here").string()).has_value());
}

TEST(Processor, SignatureNamesTheVendorOfThisMachine) {
#if defined(__i386__) || defined(__x86_64__)
    // On x86 the signature is decimal flag digits, a dash, then the 12-character vendor string,
    // which must agree with /proc/cpuinfo when that names one.
    auto signature = report::ProcessorSignature();
    ASSERT_TRUE(signature.has_value());
    std::size_t dash = signature->find('-');
    ASSERT_NE(dash, std::string::npos) << *signature;
    std::string flags = signature->substr(0, dash), vendor = signature->substr(dash + 1);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.find_first_not_of("0123456789"), std::string::npos) << *signature;
    EXPECT_EQ(vendor.size(), 12u) << *signature;
    if (std::string cpuinfo = CpuInfoVendor(); !cpuinfo.empty()) {
        EXPECT_EQ(vendor, cpuinfo);
    }
    EXPECT_NE(std::stoul(flags) & 1u, 0u) << "every x86-64 processor has an FPU (EDX bit 0)";
#else
    // Other architectures have no signature at all.
    EXPECT_FALSE(report::ProcessorSignature().has_value());
#endif
}

TEST(DeviceId, FingerprintFromTheGivenSources) {
    TempDir dir;
    // eth1 is written first but has the higher ifindex, so eth0's address leads the fingerprint.
    MakeAdapters(dir / "net",
                 {{"eth1", 3, 1, "0x1003", "aa:bb:cc:dd:ee:ff"}, {"eth0", 2, 1, "0x1003", "02:fc:00:00:00:01"}});
    // An empty mount table finds no other filesystem, so the second serial repeats the root's.
    WriteFile(dir / "mounts", "");
    report::IdentitySources sources;
    sources.netClassDir = (dir / "net").string();
    sources.mountTable = (dir / "mounts").string();
    sources.rootPath = dir.str();
    std::string serial = std::to_string(*report::FilesystemSerial(dir.str()));
    // value_or("") matches the layout, which adds nothing when there is no processor signature.
    std::string expected = "02FC00000001AABBCCDDEEFF" + serial + serial + report::ProcessorSignature().value_or("");
    EXPECT_EQ(report::DeviceFingerprint(sources), expected);
    EXPECT_EQ(report::GetDeviceId(sources), testsupport::ReferenceMd5(expected));

    // The adapter order is part of the identity.
    std::string before = report::GetDeviceId(sources);
    // Giving eth1 ifindex 1 puts it before eth0, which changes the fingerprint and therefore the
    // id.
    WriteFile(dir / "net/eth1/ifindex", "1\n");
    EXPECT_NE(report::GetDeviceId(sources), before);
}

TEST(DeviceId, StableOnThisMachine) {
    std::string id = report::GetDeviceId();
    EXPECT_TRUE(testsupport::IsUpperHex(id, 32)) << id;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(report::GetDeviceId(), id);
    // The id from this machine's default sources must be the MD5 of the default fingerprint.
    EXPECT_EQ(id, testsupport::ReferenceMd5(report::DeviceFingerprint()));
}

TEST(OsName, FromOsReleaseTable) {
    struct Case {
        const char* text;
        const char* name;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
         "Linux_Debian_12"},
        {"NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nID=ubuntu\nID_LIKE=debian\n", "Linux_Ubuntu_22_04"},
        {"NAME=\"Arch Linux\"\nID=arch\nBUILD_ID=rolling\n", "Linux_Arch"},
        {"ID='opensuse-leap'\nVERSION_ID='15.5'\n", "Linux_Opensuse_leap_15_5"},
        {"ID_LIKE=debian\nVERSION_ID=1\n", ""},
        {"", ""},
    };
    // The name is "Linux_" plus ID with its first letter upper-cased, then VERSION_ID when
    // present, with dots and dashes turned into underscores. Quotes of either kind are stripped.
    // Without ID the result is empty, even when ID_LIKE or VERSION_ID is present.
    for (const Case& c : cases) {
        EXPECT_EQ(report::OsNameFromRelease(c.text), c.name) << c.text;
    }
}

TEST(OsName, FirstReadableReleaseFileAndEmptyWithoutOne) {
    TempDir dir;
    WriteFile(dir / "os-release", "ID=debian\nVERSION_ID=\"12\"\n");
    report::IdentitySources sources;
    // The missing file is skipped and the next readable one is used.
    sources.osReleaseFiles = {(dir / "missing").string(), (dir / "os-release").string()};
    EXPECT_EQ(report::GetOsName(sources), "Linux_Debian_12");
    sources.osReleaseFiles = {(dir / "missing").string()};
    EXPECT_EQ(report::GetOsName(sources), "");
    // On this machine only the "Linux_" prefix is checked.
    EXPECT_EQ(report::GetOsName().rfind("Linux_", 0), 0u) << report::GetOsName();
}
