/*
 * Checks how Extract7z fails on damaged entries, archives that cannot be opened, missing archives,
 * unwritable output and entries that point outside the output folder. A missing archive, or a
 * folder in its place, must give 6; every other case here must give 4. Damage is made by flipping
 * a byte at an offset worked out from the start header. Escapes are detected by listing the
 * temporary tree before and after extraction and comparing the two listings.
 */
#include "extract/extract7z.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/debug_log.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::Extract7z;
using extracttest::BuildSampleTree;
using extracttest::Make7z;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::QuietDebug;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Every path under `root`, sorted: a snapshot to prove that nothing appeared.
std::vector<std::string> Listing(const fs::path& root, const fs::path& except = {}) {
    // The except path and everything below it are left out, so a snapshot stays comparable while
    // extraction changes that subtree.
    std::vector<std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!except.empty() && it->path() == except) {
            it.disable_recursion_pending();
            continue;
        }
        all.push_back(it->path().string());
    }
    std::sort(all.begin(), all.end());
    return all;
}

// Offset of the archive's header: the packed data of every entry lies before it.
std::uint64_t HeaderOffset(const fs::path& archive) {
    // Reads the 8-byte little-endian field at offset 12, shifting in the highest byte first, then
    // adds 32 for the start header itself. For example, field bytes 00 10 00 00 00 00 00 00 give
    // 0x1000 + 32 = 4128.
    std::string bytes = ReadFile(archive);
    std::uint64_t offset = 0;
    for (int i = 7; i >= 0; --i) {
        offset = (offset << 8) | static_cast<unsigned char>(bytes[12 + i]);
    }
    return 32 + offset;
}

void FlipByte(const fs::path& file, std::uint64_t at) {
    std::string bytes = ReadFile(file);
    // XOR with a non-zero constant always changes the byte, so the file is damaged at that offset.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    WriteFile(file, bytes);
}

// Passes no receiver, so only the return code is compared.
int ExtractQuietly(const fs::path& out, const fs::path& archive) {
    return Extract7z(out.c_str(), archive.c_str(), nullptr);
}

struct Damage {
    const char* label;
    std::vector<std::string> switches;
};

class DamagedEntry : public ::testing::TestWithParam<Damage> {};

}  // namespace

// Three entries are packed non-solid with a plain header, so 3.txt's data ends just before the
// header; flipping the byte 40 bytes before the header hits that last entry. Extraction must
// return 4, keep 1.bin and 2.bin intact and leave no 3.txt behind.
TEST_P(DamagedEntry, StopsAfterTwoGoodFilesAndLeavesNoBadFile) {
    QuietDebug quiet;
    TempDir dir;
    fs::create_directories(dir / "src");
    WriteFile(dir / "src" / "1.bin", PatternBytes(20000, 1));
    WriteFile(dir / "src" / "2.bin", PatternBytes(20000, 2));
    std::string text;
    // About 150 KB of numbered lines, so the third entry's packed data spans the byte flipped
    // below.
    for (int i = 0; i < 4000; ++i) {
        text += std::to_string(i) + " numbered line of the third entry\n";
    }
    WriteFile(dir / "src" / "3.txt", text);
    std::vector<std::string> switches = GetParam().switches;
    switches.push_back("-ms=off");
    switches.push_back("-mhc=off");  // a plain header: the last entry's data ends right before it
    ASSERT_TRUE(Make7z(dir / "src", dir / "damaged.7z", switches, {"1.bin", "2.bin", "3.txt"}));
    FlipByte(dir / "damaged.7z", HeaderOffset(dir / "damaged.7z") - 40);

    EXPECT_EQ(ExtractQuietly(dir / "out", dir / "damaged.7z"), 4);
    EXPECT_TRUE(ReadFile(dir / "out" / "1.bin") == PatternBytes(20000, 1));
    EXPECT_TRUE(ReadFile(dir / "out" / "2.bin") == PatternBytes(20000, 2));
    EXPECT_FALSE(fs::exists(dir / "out" / "3.txt"));
}

// Each instance adds its method switch to the non-solid, plain-header switches set in the test;
// the label names the instance.
INSTANTIATE_TEST_SUITE_P(CrcAndData, DamagedEntry,
                         ::testing::Values(Damage{"Stored", {"-m0=Copy"}}, Damage{"Lzma2", {"-m0=LZMA2"}},
                                           Damage{"Ppmd", {"-m0=PPMd"}}),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.label); });

// Six inputs that cannot be opened: half an archive, one with its last 7 bytes cut off, plain
// text, an empty file, one with encrypted headers, and a zip. Each must give 4 and leave its
// output folder absent or empty.
TEST(Extract7zFailure, ArchivesThatCannotBeOpenedGiveFourAndWriteNothing) {
    QuietDebug quiet;
    TempDir dir;
    BuildSampleTree(dir / "src");
    ASSERT_TRUE(Make7z(dir / "src", dir / "good.7z", {}, {"."}));
    std::string good = ReadFile(dir / "good.7z");
    WriteFile(dir / "truncated.7z", good.substr(0, good.size() / 2));
    WriteFile(dir / "cut-header.7z", good.substr(0, good.size() - 7));
    WriteFile(dir / "text.7z", "this is plain text, not an archive\n");
    WriteFile(dir / "empty.7z", "");
    ASSERT_TRUE(Make7z(dir / "src", dir / "hidden.7z", {"-pSecret", "-mhe=on"}, {"docs"}));
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.zip", {"-tzip"}, {"docs"}));
    for (const char* name : {"truncated.7z", "cut-header.7z", "text.7z", "empty.7z", "hidden.7z", "game.zip"}) {
        fs::path out = dir / (std::string("out-") + name);
        EXPECT_EQ(ExtractQuietly(out, dir / name), 4) << name;
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << name;
    }
}

// Only the data is encrypted, so the archive opens, but the entry cannot be decoded and must not
// appear.
TEST(Extract7zFailure, EncryptedEntriesAreNotWritten) {
    QuietDebug quiet;
    TempDir dir;
    BuildSampleTree(dir / "src");
    ASSERT_TRUE(Make7z(dir / "src", dir / "locked.7z", {"-pSecret"}, {"docs/readme.txt"}));
    EXPECT_EQ(ExtractQuietly(dir / "out", dir / "locked.7z"), 4);
    EXPECT_FALSE(fs::exists(dir / "out" / "docs" / "readme.txt"));
}

// Neither a missing file nor a folder named like an archive may cause the output folder to be
// created.
TEST(Extract7zFailure, MissingArchiveOrFolderAsArchiveGiveSix) {
    QuietDebug quiet;
    TempDir dir;
    fs::create_directories(dir / "a-folder.7z");
    EXPECT_EQ(ExtractQuietly(dir / "out", dir / "missing.7z"), 6);
    EXPECT_EQ(ExtractQuietly(dir / "out", dir / "a-folder.7z"), 6);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// Covers two cases. First, a regular file stands where the output folder's parent would be.
// Second, a non-empty folder sits at an entry's file path; that case must give 4, log the delete
// error with the full path, and leave the folder and its contents as they were.
TEST(Extract7zFailure, UnwritableOutputGivesFour) {
    QuietDebug quiet;
    TempDir dir;
    BuildSampleTree(dir / "src");
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", {}, {"docs"}));
    // A file where the output folder would have to be: even root cannot create it.
    WriteFile(dir / "occupied", "a file, not a folder");
    EXPECT_EQ(ExtractQuietly(dir / "occupied" / "out", dir / "game.7z"), 4);

    // A non-empty folder where an entry's file goes cannot be deleted.
    fs::create_directories(dir / "out" / "docs" / "readme.txt" / "inside");
    testsupport::LogCapture log;
    int result = Extract7z((dir / "out").c_str(), (dir / "game.7z").c_str(), nullptr);
    std::string printed;
    for (const std::string& line : log.Lines()) printed += line + "\n";
    EXPECT_EQ(result, 4);
    EXPECT_NE(printed.find("ERROR: Can not delete output file " + (dir / "out" / "docs" / "readme.txt").string()),
              std::string::npos)
        << printed;
    EXPECT_TRUE(fs::is_directory(dir / "out" / "docs" / "readme.txt" / "inside"));
}

// Five crafted archives: a ../ path, an absolute path, a link climbing two levels, a link to an
// absolute system path, and a file whose parent folder, away, is a link leading elsewhere. Each
// must give 4, change nothing outside work, and leave only the away link inside out.
TEST(Extract7zFailure, HostileEntriesWriteNothingOutsideTheOutputFolder) {
    QuietDebug quiet;
    TempDir dir;
    fs::create_directories(dir / "make" / "sub");
    fs::create_directories(dir / "make" / "links");
    fs::create_directories(dir / "make" / "tree" / "away");
    fs::create_directories(dir / "elsewhere");
    WriteFile(dir / "make" / "escape.txt", "climbed out");
    WriteFile(dir / "make" / "absolute.txt", "rooted");
    WriteFile(dir / "make" / "tree" / "away" / "planted.txt", "through a link");
    fs::create_symlink("../../outside", dir / "make" / "links" / "up");
    fs::create_symlink("/etc/passwd", dir / "make" / "links" / "rooted");

    struct Case {
        const char* archive;
        fs::path folder;
        std::vector<std::string> switches;
        std::vector<std::string> inputs;
    } cases[] = {
        {"dotdot.7z", dir / "make" / "sub", {"-spf"}, {"../escape.txt"}},
        {"absolute.7z", dir / "make", {"-spf"}, {(dir / "make" / "absolute.txt").string()}},
        {"up-link.7z", dir / "make" / "links", {"-snl"}, {"up"}},
        {"rooted-link.7z", dir / "make" / "links", {"-snl"}, {"rooted"}},
        {"through-link.7z", dir / "make" / "tree", {}, {"away/planted.txt"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Make7z(c.folder, dir / c.archive, c.switches, c.inputs)) << c.archive;
    }
    // Confirms that 7z really stored the ../ path; otherwise that case would only test an ordinary
    // name.
    ASSERT_NE(extracttest::List7z(dir / "dotdot.7z").find("Path = ../escape.txt"), std::string::npos);
    // Removed so that any absolute.txt written by extraction shows up as a new path in the
    // listing.
    fs::remove(dir / "make" / "absolute.txt");

    for (const auto& c : cases) {
        // Each case starts from a fresh work folder in which out/away is a folder link to
        // elsewhere; following that link would write into elsewhere.
        fs::path out = dir / "work" / "out";
        fs::remove_all(dir / "work");
        fs::create_directories(out);
        fs::create_directory_symlink(dir / "elsewhere", out / "away");
        // Snapshot of everything except work. Elsewhere is included, so a file planted through the
        // link would change the snapshot.
        auto before = Listing(dir.path(), dir / "work");
        EXPECT_EQ(ExtractQuietly(out, dir / c.archive), 4) << c.archive;
        EXPECT_EQ(Listing(dir.path(), dir / "work"), before) << c.archive;
        // Inside work only out and the away link may exist. Listing does not descend into away,
        // because recursive_directory_iterator does not follow directory links by default.
        EXPECT_EQ(Listing(dir / "work"), (std::vector<std::string>{out.string(), (out / "away").string()}))
            << c.archive;
    }
}
