/*
 * These tests check how Extract7z sorts write failures into ExtractFailure kinds. Each test builds
 * its archive with the 7z tool inside a temporary folder, extracts it, and checks the return value
 * 4 together with the failure's kind, errno and path. EntryWrite runs every case twice, once on a
 * solid archive and once with one block per file. DiskFaults remounts a small scratch tmpfs so
 * that writes fail part way, then checks that the disk is blamed and that the archive bytes are
 * unchanged.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "extract/extract7z.h"
#include "extract/entries/extract_failure.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::ExtractFailure;
using extract::FailureKind;
using extracttest::Make7z;
using extracttest::Recorder;
using extracttest::Run7z;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// The parent folders are created first, so nested source paths such as src/bin/game.dll need only
// one call.
void WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    testsupport::WriteFile(file, bytes);
}

// A stored path of 4,094 bytes: below PATH_MAX, but no call on a path that long can make it.
std::string LongStoredPath() {
    std::string path;
    // Sixteen components of 250 'd' plus a slash come to 16 * 251 = 4,016 bytes, and the final
    // name of 78 'f' brings the total to 4,094.
    for (int i = 0; i < 16; ++i) path += std::string(250, 'd') + "/";
    return path + std::string(4094 - path.size(), 'f');
}

std::string Printed(LogCapture& log) {
    // The captured lines are joined into one string, so a single find searches the whole log and
    // the whole text is printed when a check fails.
    std::string printed;
    for (const std::string& line : log.Lines()) printed += line + "\n";
    return printed;
}

// The file names `7z x` writes for `archive`, in `folder`.
std::vector<std::string> NamesBy7z(const fs::path& archive, const fs::path& folder) {
    std::vector<std::string> names;
    // 7z is run from the archive's own folder. A nonzero exit returns an empty list, which then
    // fails the comparison with the names Extract7z wrote.
    if (Run7z(archive.parent_path(), {"x", "-bd", "-y", "-o" + folder.string(), archive.string()}) != 0) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Solid (one block, read in one pass) and one block per file (read on several threads).
class EntryWrite : public ::testing::TestWithParam<const char*> {};

}  // namespace

// The names are compared with the names 7z writes, not with fixed strings, so the test checks that
// Extract7z agrees with 7z on names that are not valid UTF-8.
TEST_P(EntryWrite, NamesThatAreNotUtf8AreWrittenWithTheBytesTheArchiveHolds) {
    TempDir dir;
    const std::string latin1 = "caf\xe9.txt";  // a name written by a system with another character set
    const std::string utf8 = "na\xc3\xafve.txt";
    WriteFile(dir / "src" / latin1, "latin-1 name\n");
    WriteFile(dir / "src" / utf8, "utf-8 name\n");
    WriteFile(dir / "src" / "plain.txt", "ascii name\n");
    ASSERT_TRUE(Make7z(dir / "src", dir / "names.7z", {GetParam()}, {latin1, utf8, "plain.txt"}));

    Recorder recorder;
    ExtractFailure failure;
    ASSERT_EQ(extract::Extract7z((dir / "out").c_str(), (dir / "names.7z").c_str(), &recorder, &failure), 0)
        << extract::FailureMessage(failure);
    std::vector<std::string> ours;
    for (const auto& entry : fs::directory_iterator(dir / "out")) ours.push_back(entry.path().filename().string());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, NamesBy7z(dir / "names.7z", dir / "by7z"));
    EXPECT_EQ(ReadFile(dir / "out" / latin1), "latin-1 name\n");
    EXPECT_EQ(ReadFile(dir / "out" / utf8), "utf-8 name\n");
    std::vector<std::string> recorded;
    // The recorder's entry paths must match the directory listing byte for byte, including the
    // Latin-1 name.
    for (const auto& entry : recorder.written) recorded.push_back(entry.path);
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, ours);  // the manifest gets the names as written
}

TEST_P(EntryWrite, AnEntryWhosePathIsTooLongFailsWithItsPathAndTheCause) {
    TempDir dir;
    WriteFile(dir / "src" / "first.txt", "written before\n");
    WriteFile(dir / "src" / "deep.txt", "too deep\n");
    ASSERT_TRUE(Make7z(dir / "src", dir / "long.7z", {GetParam()}, {"first.txt", "deep.txt"}));
    const std::string stored = LongStoredPath();
    // The 7z "rn" command renames deep.txt inside the archive to the long path, because no file at
    // that path could be created on disk to pack.
    ASSERT_EQ(Run7z(dir.path(), {"rn", "-bd", (dir / "long.7z").string(), "deep.txt", stored}), 0);

    LogCapture log;
    ExtractFailure failure;
    EXPECT_EQ(extract::Extract7z((dir / "out").c_str(), (dir / "long.7z").c_str(), nullptr, &failure), 4);
    EXPECT_EQ(failure.kind, FailureKind::kDisk);
    EXPECT_EQ(failure.error, ENAMETOOLONG);
    EXPECT_EQ(failure.path, (dir / "out").string() + "/" + stored);
    EXPECT_EQ(extract::FailureMessage(failure), failure.path + ": File name too long");
    const std::string printed = Printed(log);
    // The log must name the failing path under out, whose first component starts with "dddd", and
    // must not contain "Skipping".
    EXPECT_NE(printed.find("ERROR: " + (dir / "out" / "dddd").string()), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Skipping"), std::string::npos) << printed;
}

TEST_P(EntryWrite, AFolderLinkInTheOutputFolderIsReportedAsARefusalNotADamagedArchive) {
    TempDir dir;
    WriteFile(dir / "src" / "bin" / "game.dll", "library\n");
    WriteFile(dir / "src" / "readme.txt", "readme\n");
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", {GetParam()}, {"readme.txt", "bin"}));
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "out");
    // out/bin is a link to elsewhere. Extracting bin/game.dll through it must be refused, and the
    // check on elsewhere at the end shows that nothing was written through the link.
    fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "bin");

    ExtractFailure failure;
    EXPECT_EQ(extract::Extract7z((dir / "out").c_str(), (dir / "game.7z").c_str(), nullptr, &failure), 4);
    EXPECT_EQ(failure.kind, FailureKind::kRefused) << extract::FailureMessage(failure);
    // rfind with position 0 works as a starts-with test, so the failure path may be the link
    // itself or any file beneath it.
    EXPECT_EQ(failure.path.rfind((dir / "out" / "bin").string(), 0), 0u) << failure.path;
    EXPECT_NE(extract::FailureMessage(failure).find("link"), std::string::npos) << extract::FailureMessage(failure);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_P(EntryWrite, ADamagedArchiveIsStillTheArchivesFault) {
    TempDir dir;
    WriteFile(dir / "src" / "data.bin", testsupport::PatternBytes(200000, 3));
    WriteFile(dir / "src" / "more.bin", testsupport::PatternBytes(200000, 4));
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", {GetParam(), "-mhc=off"}, {"data.bin", "more.bin"}));
    std::string bytes = ReadFile(dir / "game.7z");
    // Flipping bits in the packed data breaks decoding, and that failure must be classed kArchive,
    // not kDisk or kRefused.
    bytes[100] = static_cast<char>(bytes[100] ^ 0x5A);  // inside the first packed stream
    WriteFile(dir / "game.7z", bytes);

    ExtractFailure failure;
    EXPECT_EQ(extract::Extract7z((dir / "out").c_str(), (dir / "game.7z").c_str(), nullptr, &failure), 4);
    EXPECT_EQ(failure.kind, FailureKind::kArchive) << extract::FailureMessage(failure);
}

INSTANTIATE_TEST_SUITE_P(Blocks, EntryWrite, ::testing::Values("-ms=on", "-ms=off"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Character 5 is 'n' in "-ms=on" and 'f' in "-ms=off", so this one
                             // character is enough to name the two parameters.
                             return std::string(info.param[5] == 'n' ? "Solid" : "BlockPerFile");
                         });

namespace {

// The flags are ORed with MS_REMOUNT, and the error is the errno that Extract7z must report for
// this fault.
struct DiskFault {
    const char* label;
    const char* remount;  // tmpfs options that bring the fault
    unsigned long flags;
    int error;
};

class DiskFaults : public ::testing::TestWithParam<DiskFault> {};

}  // namespace

TEST_P(DiskFaults, AWriteTheDiskRefusesIsTheDisksCauseAndTheArchiveStays) {
    TempDir dir;
    std::string why;
    // 8 << 20 is an 8 MiB tmpfs. When it cannot be mounted, the test is skipped with the reason in
    // why.
    auto disk = testsupport::ScratchMount::Tmpfs(dir / "disk", 8 << 20, &why);
    if (!disk) GTEST_SKIP() << "no scratch filesystem: " << why;
    for (int i = 0; i < 20; ++i) WriteFile(dir / "src" / ("file" + std::to_string(i) + ".txt"), "entry\n");
    // Packing "." with -ms=off stores all twenty files as separate entries, so extraction needs
    // more inodes than nr_inodes=8 leaves.
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", {"-ms=off"}, {"."}));
    const std::string archive = ReadFile(dir / "game.7z");
    const fs::path out = disk->path() / "install";
    // The install folder is created before the remount, so it already exists when the fault
    // starts.
    fs::create_directories(out);
    // A few inodes left, or none writable at all: the free bytes still pass the size check.
    ASSERT_EQ(::mount("tmpfs", disk->path().c_str(), "tmpfs", MS_REMOUNT | GetParam().flags, GetParam().remount), 0)
        << std::generic_category().message(errno);

    ExtractFailure failure;
    EXPECT_EQ(extract::Extract7z(out.c_str(), (dir / "game.7z").c_str(), nullptr, &failure), 4);
    EXPECT_EQ(failure.kind, FailureKind::kDisk) << extract::FailureMessage(failure);
    EXPECT_EQ(failure.error, GetParam().error) << extract::FailureMessage(failure);
    EXPECT_EQ(failure.path.rfind(out.string(), 0), 0u) << failure.path;
    // IsOutOfSpace must be true for ENOSPC and false for EROFS.
    EXPECT_EQ(extract::IsOutOfSpace(failure.error), GetParam().error == ENOSPC);
    // The archive is compared with the bytes read before extraction, which shows that a failed
    // extraction leaves it unchanged.
    EXPECT_EQ(ReadFile(dir / "game.7z"), archive);
}

// ReadOnly remounts with MS_RDONLY and no options, while NoInodeLeft keeps the mount writable but
// caps its inodes.
INSTANTIATE_TEST_SUITE_P(Tmpfs, DiskFaults,
                         ::testing::Values(DiskFault{"ReadOnly", "", MS_RDONLY, EROFS},
                                           DiskFault{"NoInodeLeft", "nr_inodes=8", 0, ENOSPC}),
                         [](const ::testing::TestParamInfo<DiskFault>& info) { return std::string(info.param.label); });
