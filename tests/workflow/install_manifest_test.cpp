/*
 * Checks that an install manifest is written as text into the install's tmp_download folder and
 * read back field for field. It also checks that any unparsable line marks the whole manifest
 * damaged, with the first bad line's number and a reason, while well-formed lines of unknown kinds
 * are skipped. Loading from disk is tested across read-block boundaries and against the
 * line-length and file-size bounds. A link or fifo in the manifest's place is reported unreadable,
 * and a missing folder or file is reported missing. Sample provides one manifest with every entry
 * kind and names a line format could trip on.
 */
#include "workflow/install_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/temp_dir.h"

namespace {

using extract::EntryKind;
using extract::WrittenEntry;

workflow::InstallManifest Sample() {
    workflow::InstallManifest m;
    m.version = "1.0.3";
    m.installedAt = 1765000000;
    // The first package's size is beyond 32 bits, so its field has to hold 64-bit values; the
    // second package is all zeros.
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

// Mode and time are compared only for files and folders, and size and digest only for files, so
// links are checked by kind, path and target alone.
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
    // WriteManifest is given the tmp_download folder itself, while ReadManifest and LoadManifest
    // below are given the install folder.
    ASSERT_TRUE(workflow::WriteManifest((dir / "tmp_download").string(), Sample()));
    const std::string text = testsupport::ReadFile(dir / "tmp_download/install_manifest.txt");
    // One line per entry: no name breaks a line or adds a field.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 2 + 5);
    // The field order of a file line is kind, size, four-digit octal mode, seconds.nanoseconds,
    // eight uppercase hex digits of digest, then the path last.
    EXPECT_NE(text.find("file\t42\t0755\t1700000001.999999999\t0000ABCD\tbin/play.exe\n"), std::string::npos) << text;
    // The tab, the line end and '%' are written as %09, %0A and %25, while the blank and the
    // non-ASCII letter stay as they are.
    EXPECT_NE(text.find("data/a b%09c%0Ad%2541é.txt"), std::string::npos) << text;
    std::optional<workflow::InstallManifest> back = workflow::ReadManifest(dir.str());
    ASSERT_TRUE(back.has_value());
    ExpectSame(*back, Sample());
}

TEST(InstallManifest, AnyLineThatDoesNotParseMakesItDamagedButWellFormedLaterKindsAreSkipped) {
    const std::string good = workflow::FormatManifest(Sample());
    ASSERT_TRUE(workflow::ParseManifest(good).has_value());
    // A kind a later version may add: a word, a tab, printable text.
    std::optional<workflow::InstallManifest> later =
        workflow::ParseManifest(good + "checksum\tsomething new\nx-extra_2\t%41 b\n");
    ASSERT_TRUE(later.has_value());
    ExpectSame(*later, Sample());

    const std::string body = good.substr(good.find('\n') + 1);
    const std::string versionLine = "version\t1.0.3\n";
    const std::string installedLine = "installed\t1765000000\n";
    struct Case {
        std::string text;
        std::uint64_t line;  // the first bad line
        const char* why;
    };
    const std::uint64_t end = 3 + 2 + 5 + 1;  // the line after the sample's last
    const std::vector<Case> damaged{
        {"", 0, "empty"},
        {"morvane-manifest 2\n", 1, "not an install manifest"},
        {body, 1, "not an install manifest"},
        {good + "\x8f\x12garbage \xff bytes\n", end, "a control character"},
        {good + "garbage without a tab\n", end, "not a manifest line"},
        {good + "\n", end, "not a manifest line"},
        {good + "Checksum\tupper case kind\n", end, "not a manifest line"},
        {good + "note\n", end, "not a manifest line"},
        {good + "note\tcarriage\r\n", end, "a control character"},
        {good + "file\t12\t0644\t1.0\tABCD\n", end, "a bad file line"},                    // a field short
        {good + "file\t12x\t0644\t1.0\t0000ABCD\tx\n", end, "a bad file line"},            // not a number
        {good + "file\t12\t0644\t1.0\t1FFFFFFFF\tx\n", end, "a bad file line"},            // digest over 32 bits
        {good + "file\t-1\t0644\t1.0\t0000ABCD\tx\n", end, "a bad file line"},             // negative size
        {good + "file\t99999999999999999999\t0644\t1.0\t0\tx\n", end, "a bad file line"},  // over 64 bits
        {good + "file\t1\t0644\t1.0\t0000ABCD\t../outside\n", end, "a bad file line"},
        {good + "file\t1\t0644\t1.0\t0000ABCD\t/etc/passwd\n", end, "a bad file line"},
        {good + "file\t1\t0644\t1.0\t0000ABCD\ta/%00b\n", end, "a bad file line"},
        {good + "folder\t0755\t1\tx\n", end, "a bad folder line"},  // time without nanoseconds
        {good + "folder\t0755\t1.0\ta/../..\n", end, "a bad folder line"},
        {good + "package\tDEADBEEF\t10\tbad%4\n", end, "a bad package line"},  // a cut escape
        {good + "symlink\tx\n", end, "a bad symlink line"},
        {good + versionLine, end, "a second version line"},
        {good + installedLine, end, "a second installed line"},
        {"morvane-manifest 1\n" + installedLine, 2, "no version line"},
        {"morvane-manifest 1\n" + versionLine, 2, "no installed line"},
        {good.substr(0, good.size() - 1), end - 1, "cut off in the middle of a line"},  // the last line end lost
    };
    for (const Case& c : damaged) {
        workflow::ManifestLoad load = workflow::ParseManifestText(c.text);
        const std::string tail = c.text.substr(c.text.size() > 40 ? c.text.size() - 40 : 0);
        EXPECT_EQ(load.status, workflow::ManifestStatus::kDamaged) << tail;
        EXPECT_EQ(load.line, c.line) << tail;
        EXPECT_EQ(load.why, c.why) << tail;
        // A damaged manifest hands on no entries, even those on the good lines before the bad one.
        EXPECT_TRUE(load.manifest.entries.empty()) << tail;  // nothing of it is handed on
        EXPECT_FALSE(workflow::ParseManifest(c.text).has_value()) << tail;
    }
}

// Writes `text` as the manifest of an install in `dir`.
void PutManifest(const testsupport::TempDir& dir, const std::string& text) {
    std::filesystem::create_directories(dir / "tmp_download");
    testsupport::WriteFile(dir / "tmp_download/install_manifest.txt", text);
}

TEST(InstallManifest, ReadFromDiskAsAStreamWhateverTheLinesLengthAcrossReads) {
    // Lines of every length up to several read blocks, so line ends fall anywhere in a block.
    workflow::InstallManifest m = Sample();
    // Path lengths run from 1 to 40000 in a scattered order, for example 998 characters for i = 1
    // and 878 for i = 41.
    for (std::size_t i = 0; i < 400; ++i) {
        std::string path = "deep/" + std::string(1 + (i * 997) % 40000, static_cast<char>('a' + i % 26)) + "/f";
        m.entries.push_back({EntryKind::kFile,
                             path,
                             i,
                             0644,
                             {1700000000, static_cast<long>(i)},
                             static_cast<std::uint32_t>(0x1234u + i),
                             {}});
    }
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "tmp_download");
    ASSERT_TRUE(workflow::WriteManifest((dir / "tmp_download").string(), m));
    workflow::ManifestLoad load = workflow::LoadManifest(dir.str());
    ASSERT_EQ(load.status, workflow::ManifestStatus::kRead) << workflow::ManifestStatusText(load);
    ExpectSame(load.manifest, m);

    // A damaged line far into the file is found with its number.
    std::string text = workflow::FormatManifest(m);
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // The parse stops at the bad folder line, so the duplicate version line after it is never
    // reported.
    PutManifest(dir, text + "folder\t0755\tsoon\tx\n" + "version\tnot reached\n");
    load = workflow::LoadManifest(dir.str());
    EXPECT_EQ(load.status, workflow::ManifestStatus::kDamaged);
    EXPECT_EQ(load.line, lines + 1);
    EXPECT_EQ(workflow::ManifestStatusText(load),
              "is damaged (line " + std::to_string(lines + 1) + ": a bad folder line)");
}

TEST(InstallManifest, SizeAndLineLengthAreBounded) {
    testsupport::TempDir dir;
    const std::string good = workflow::FormatManifest(Sample());
    // One line longer than any two escaped paths make, in the middle of an otherwise good file.
    PutManifest(dir, good + "note\t" + std::string(workflow::kMaxManifestLineBytes, 'x') + "\n");
    workflow::ManifestLoad load = workflow::LoadManifest(dir.str());
    EXPECT_EQ(load.status, workflow::ManifestStatus::kDamaged);
    EXPECT_EQ(load.why, "a line too long");
    EXPECT_EQ(load.line, 3u + 2u + 5u + 1u);
    // Over the size bound it is refused before a byte is parsed (a sparse file: no disk used).
    PutManifest(dir, good);
    // One byte over kMaxManifestBytes is enough for kTooLarge; the status text gives the bound as
    // 64 MiB.
    std::filesystem::resize_file(dir / "tmp_download/install_manifest.txt", workflow::kMaxManifestBytes + 1);
    load = workflow::LoadManifest(dir.str());
    EXPECT_EQ(load.status, workflow::ManifestStatus::kTooLarge);
    EXPECT_EQ(workflow::ManifestStatusText(load), "is damaged (larger than 64 MiB)");
}

TEST(InstallManifest, ALinkOrAFifoInItsPlaceIsUnreadableNotFollowed) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "elsewhere.txt", workflow::FormatManifest(Sample()));
    std::filesystem::create_directories(dir / "tmp_download");
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "tmp_download/install_manifest.txt");
    workflow::ManifestLoad load = workflow::LoadManifest(dir.str());
    EXPECT_EQ(load.status, workflow::ManifestStatus::kUnreadable);
    // The link is reported with ELOOP and not read through, even though its target is a valid
    // manifest.
    EXPECT_EQ(load.error, ELOOP);
    std::filesystem::remove(dir / "tmp_download/install_manifest.txt");
    ASSERT_EQ(::mkfifo((dir / "tmp_download/install_manifest.txt").c_str(), 0600), 0);
    EXPECT_EQ(workflow::LoadManifest(dir.str()).status, workflow::ManifestStatus::kUnreadable);  // and no wait
}

TEST(InstallManifest, NoneWhereThereIsNoStatusFolderOrFile) {
    testsupport::TempDir dir;
    // With no tmp_download folder, reading gives no manifest and loading reports kMissing, the
    // same as for a missing install folder.
    EXPECT_FALSE(workflow::ReadManifest(dir.str()).has_value());
    EXPECT_EQ(workflow::LoadManifest(dir.str()).status, workflow::ManifestStatus::kMissing);
    EXPECT_EQ(workflow::LoadManifest((dir / "missing").string()).status, workflow::ManifestStatus::kMissing);
    EXPECT_FALSE(workflow::ReadManifest((dir / "missing").string()).has_value());
    // Writing into a missing folder fails instead of creating it.
    EXPECT_FALSE(workflow::WriteManifest((dir / "missing").string(), Sample()));
}

}  // namespace
