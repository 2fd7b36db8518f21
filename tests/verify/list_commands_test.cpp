/*
 * Tests the publisher commands. MklistCommand writes a package list for a folder, and
 * DigestCommand prints one file's digest. A fixture folder holds listed files at the top level and
 * in numbered one-level subfolders, plus entries the list must skip. The list output is parsed
 * back with ParsePackageList and compared record by record, with digests taken from the Python
 * reference. Two tiny files pin the exact text format. Any input that cannot be read must return 1
 * and write nothing.
 */
#include "tools/publisher/list_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/verify/digest_reference.h"
#include "verify/file_digest.h"
#include "workflow/package_list.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PatternBytes;
using testsupport::TempDir;
using testsupport::WriteFile;

struct PublishedFile {
    // Relative path with '/' separators; the record's path field is expected to repeat it as
    // given.
    const char* path;  // under the published folder
    std::size_t size;
};

// What a publisher folder holds: files listed in folder 0, 1 and 7 ...
const PublishedFile kListed[] = {
    {"readme.txt", 3},
    {"1/art.vpk", 65536},
    {"1/morvane.7z", 70001},
    {"7/data.vpk", 131075},
};
// ... and entries the list cannot carry.
const char* const kLeftOut[] = {"notes/a.txt", "007/x.vpk", "1/sub/deep.vpk", "bad[1].vpk"};

// Seeds count up from 20, so each listed file has different bytes and a digest swapped between
// records would show. Every left-out entry holds the same short text.
void MakePublisherFolder(const TempDir& dir) {
    unsigned seed = 20;
    for (const PublishedFile& f : kListed) {
        fs::create_directories((dir / f.path).parent_path());
        WriteFile(dir / f.path, PatternBytes(f.size, seed++));
    }
    for (const char* path : kLeftOut) {
        fs::create_directories((dir / path).parent_path());
        WriteFile(dir / path, "left out");
    }
}

TEST(MklistCommand, ListParsesBackToTheFilesWithTheirDigests) {
    TempDir dir;
    MakePublisherFolder(dir);
    std::ostringstream out;
    ASSERT_EQ(publisher::MklistCommand(dir.str(), out), 0);

    std::vector<workflow::PackageRecord> records;
    std::istringstream in(out.str());
    workflow::ParsePackageList(in, records);

    std::vector<fs::path> files;
    for (const PublishedFile& f : kListed) {
        files.push_back(dir / f.path);
    }
    const std::vector<std::uint32_t> reference = ReferenceDigests(files);
    ASSERT_EQ(reference.size(), 4u);
    // Fields in order: folder line ("" at top level, else a backslash and the folder number), file
    // name, relative path, size, digest, folder number. "\\1" in C++ is the two characters
    // backslash and 1.
    const std::vector<workflow::PackageRecord> expected = {
        {"", "readme.txt", "readme.txt", 3, reference[0], 0},
        {"\\1", "art.vpk", "1/art.vpk", 65536, reference[1], 1},
        {"\\1", "morvane.7z", "1/morvane.7z", 70001, reference[2], 1},
        {"\\7", "data.vpk", "7/data.vpk", 131075, reference[3], 7},
    };
    EXPECT_EQ(records, expected) << out.str();
    for (const PublishedFile& f : kListed) {
        // FindListed is searched by bare file name, and the listed digest must equal FileDigest of
        // the file, the digest the package check recomputes.
        const auto* record = workflow::FindListed(records, fs::path(f.path).filename().string());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->digest, verify::FileDigest((dir / f.path).string()));
    }
}

TEST(MklistCommand, WritesOneLinePerFileUnderItsFolderLine) {
    TempDir dir;
    fs::create_directories(dir / "7");
    WriteFile(dir / "7" / "art.vpk", "abc");
    WriteFile(dir / "top.dat", "ab\x80");
    std::ostringstream out;
    ASSERT_EQ(publisher::MklistCommand(dir.str(), out), 0);
    // The top-level file comes first with no folder line, then a "\7" line with its files indented
    // by one space. Each field is in brackets and the digest is eight uppercase hex digits. These
    // two values are the "ab\x80" and "abc" entries of the short-file digest table.
    EXPECT_EQ(out.str(), "top.dat [top.dat] [3] [81AA4BD5] [0]\n"
                         "\\7\n"
                         " art.vpk [7/art.vpk] [3] [D2BE198A] [7]\n");
}

TEST(MklistCommand, FolderThatCannotBeReadPrintsNothing) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    // A missing folder, a regular file instead of a folder, and an empty path must all fail.
    for (const std::string& path : {(dir / "missing").string(), (dir / "file").string(), std::string()}) {
        std::ostringstream out;
        EXPECT_EQ(publisher::MklistCommand(path, out), 1) << path;
        EXPECT_EQ(out.str(), "") << path;
    }
}

TEST(DigestCommand, PrintsTheFileDigestInHex) {
    TempDir dir;
    WriteFile(dir / "f", PatternBytes(200000, 5));
    std::ostringstream out;
    ASSERT_EQ(publisher::DigestCommand((dir / "f").string(), out), 0);
    const std::vector<std::uint32_t> reference = ReferenceDigests({dir / "f"});
    ASSERT_EQ(reference.size(), 1u);
    // Eight hex digits plus the terminating null; "%08X" zero-pads to eight uppercase digits, as
    // the command is expected to print.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", reference[0]);
    EXPECT_EQ(out.str(), std::string(hex) + "\n");
}

TEST(DigestCommand, FileThatCannotBeReadFails) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Unlike the FileDigest tests, the empty path is not among these inputs.
    for (const std::string& path : {(dir / "missing").string(), dir.str(), (dir / "fifo").string()}) {
        std::ostringstream out;
        EXPECT_EQ(publisher::DigestCommand(path, out), 1) << path;
        EXPECT_EQ(out.str(), "") << path;
    }
}

}  // namespace
