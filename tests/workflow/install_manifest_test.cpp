#include "workflow/install_manifest.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using extract::EntryKind;
using extract::WrittenEntry;

workflow::InstallManifest Sample() {
    workflow::InstallManifest m;
    m.version = "1.0.3";
    m.installedAt = 1765000000;
    m.packages = {{"art.vpk", 123456789012ull, 0xDEADBEEF}, {"data.vpk", 0, 0}};
    m.entries = {
        {EntryKind::kFolder, "bin", 0, 0755, {1700000000, 5}, 0, {}},
        {EntryKind::kFile, "bin/play.exe", 42, 0755, {1700000001, 999999999}, 0x0000ABCD, {}},
        // Names a line format could trip on: blanks, a tab, a line end, '%', non-ASCII.
        {EntryKind::kFile, "data/a b\tc\nd%41é.txt", 0, 0600, {0, 0}, 0, {}},
        {EntryKind::kSymlink, "bin/current", 0, 0, {}, 0, "play.exe"},
        {EntryKind::kHardlink, "bin/again.exe", 0, 0, {}, 0, "bin/play.exe"},
    };
    return m;
}

void ExpectSame(const workflow::InstallManifest& a, const workflow::InstallManifest& b) {
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.installedAt, b.installedAt);
    ASSERT_EQ(a.packages.size(), b.packages.size());
    for (std::size_t i = 0; i < a.packages.size(); ++i) {
        EXPECT_EQ(a.packages[i].name, b.packages[i].name);
        EXPECT_EQ(a.packages[i].size, b.packages[i].size);
        EXPECT_EQ(a.packages[i].digest, b.packages[i].digest);
    }
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const WrittenEntry &x = a.entries[i], &y = b.entries[i];
        EXPECT_EQ(x.kind, y.kind) << i;
        EXPECT_EQ(x.path, y.path) << i;
        EXPECT_EQ(x.linkTarget, y.linkTarget) << i;
        if (x.kind == EntryKind::kFile || x.kind == EntryKind::kFolder) {
            EXPECT_EQ(x.mode, y.mode) << i;
            EXPECT_EQ(x.modified.tv_sec, y.modified.tv_sec) << i;
            EXPECT_EQ(x.modified.tv_nsec, y.modified.tv_nsec) << i;
        }
        if (x.kind == EntryKind::kFile) {
            EXPECT_EQ(x.size, y.size) << i;
            EXPECT_EQ(x.digest, y.digest) << i;
        }
    }
}

TEST(InstallManifest, WrittenAndReadBackWholeWithEveryKindOfName) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "tmp_download");
    ASSERT_TRUE(workflow::WriteManifest((dir / "tmp_download").string(), Sample()));
    const std::string text = testsupport::ReadFile(dir / "tmp_download/install_manifest.txt");
    // One line per entry: no name breaks a line or adds a field.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 2 + 5);
    EXPECT_NE(text.find("file\t42\t0755\t1700000001.999999999\t0000ABCD\tbin/play.exe\n"), std::string::npos) << text;
    EXPECT_NE(text.find("data/a b%09c%0Ad%2541é.txt"), std::string::npos) << text;
    std::optional<workflow::InstallManifest> back = workflow::ReadManifest(dir.str());
    ASSERT_TRUE(back.has_value());
    ExpectSame(*back, Sample());
}

TEST(InstallManifest, DamagedTextIsNoManifestButLaterLineKindsAreSkipped) {
    const std::string good = workflow::FormatManifest(Sample());
    ASSERT_TRUE(workflow::ParseManifest(good).has_value());
    EXPECT_TRUE(workflow::ParseManifest(good + "checksum\tsomething new\n").has_value());
    const std::vector<std::string> damaged{
        "",
        "morvane-manifest 2\n",
        good.substr(good.find('\n') + 1),                          // no header
        good + "file\t12\t0644\t1.0\tABCD\n",                      // a field short
        good + "file\t12x\t0644\t1.0\t0000ABCD\tx\n",              // not a number
        good + "file\t12\t0644\t1.0\t1FFFFFFFF\tx\n",              // digest over 32 bits
        good + "file\t-1\t0644\t1.0\t0000ABCD\tx\n",               // negative size
        good + "folder\t0755\t1\tx\n",                             // time without nanoseconds
        good + "package\tDEADBEEF\t10\tbad%4\n",                   // a cut escape
    };
    for (const std::string& text : damaged) {
        EXPECT_FALSE(workflow::ParseManifest(text).has_value()) << text.substr(text.size() > 40 ? text.size() - 40 : 0);
    }
}

TEST(InstallManifest, NoneWhereThereIsNoStatusFolderOrFile) {
    testsupport::TempDir dir;
    EXPECT_FALSE(workflow::ReadManifest(dir.str()).has_value());
    EXPECT_FALSE(workflow::ReadManifest((dir / "missing").string()).has_value());
    EXPECT_FALSE(workflow::WriteManifest((dir / "missing").string(), Sample()));
}

}  // namespace
