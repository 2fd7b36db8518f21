// Extracting a chosen few entries: every block that holds them read from its start, whatever
// comes before them, and only they written.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "extract/extract7z.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extracttest::Make7z;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct Case {
    const char* label;
    std::size_t leading;  // bytes of the entry before the chosen ones
    std::vector<std::string> switches;
};

// libarchive lost a block's end when it read an entry after skipping ones that ended on a 64 KiB
// boundary of the block: those sizes, their neighbours, and archives of one block and of several.
const Case kCases[] = {
    {"64 KiB before, solid", 64 << 10, {"-ms=on"}},
    {"1 MiB before, solid", 1 << 20, {"-ms=on"}},
    {"1 MiB and a byte before, solid", (1 << 20) + 1, {"-ms=on"}},
    {"2 MiB before, solid on 8 threads", 2 << 20, {"-ms=on", "-mmt=8"}},
    {"1 MiB before, blocks of 256 KiB", 1 << 20, {"-ms=256k"}},
    {"1 MiB before, not solid", 1 << 20, {"-ms=off"}},
};

TEST(SelectedEntries, AreWrittenWhateverComesBeforeThemInTheirBlock) {
    testsupport::QuietDebug quiet;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directories(dir / "src");
        WriteFile(dir / "src/a_big.bin", PatternBytes(c.leading, 3));
        WriteFile(dir / "src/b_small.txt", "second\n");
        WriteFile(dir / "src/c_mid.bin", PatternBytes(300000, 5));
        WriteFile(dir / "src/d_last.txt", "last\n");
        WriteFile(dir / "src/e_empty.txt", "");
        ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", c.switches, {"."}));

        const std::set<std::string> only{"b_small.txt", "d_last.txt", "e_empty.txt"};
        extract::ExtractFailure failure;
        ASSERT_EQ(extract::Extract7zEntries((dir / "out").c_str(), (dir / "game.7z").c_str(), nullptr, &only, &failure),
                  0)
            << failure.reason;
        EXPECT_EQ(ReadFile(dir / "out/b_small.txt"), "second\n");
        EXPECT_EQ(ReadFile(dir / "out/d_last.txt"), "last\n");
        EXPECT_TRUE(fs::is_regular_file(dir / "out/e_empty.txt"));
        EXPECT_FALSE(fs::exists(dir / "out/a_big.bin"));
        EXPECT_FALSE(fs::exists(dir / "out/c_mid.bin"));
    }
}

// A file rewritten takes the room of the one it replaces: only what is added must be free.
TEST(SelectedEntries, FreeSpaceIsAskedOnlyForWhatTheWriteAdds) {
    testsupport::QuietDebug quiet;
    TempDir dir;
    std::string why;
    auto disk = testsupport::ScratchMount::Tmpfs(dir / "disk", 8 << 20, &why);
    if (!disk) GTEST_SKIP() << "no small filesystem: " << why;
    const std::string big = PatternBytes(5 << 20, 9);
    fs::create_directories(dir / "src");
    WriteFile(dir / "src/big.bin", big);
    WriteFile(dir / "src/small.txt", "small\n");
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", {}, {"."}));
    const fs::path out = disk->path() / "game";
    ASSERT_EQ(extract::Extract7z(out.c_str(), (dir / "game.7z").c_str(), nullptr), 0);
    // 5 MiB of the 8 are used: a damaged big.bin, rewritten, still fits; so does the whole archive again.
    std::string damaged = big;
    damaged[1000] ^= 0x5A;
    WriteFile(out / "big.bin", damaged);
    const std::set<std::string> only{"big.bin"};
    EXPECT_EQ(extract::Extract7zEntries(out.c_str(), (dir / "game.7z").c_str(), nullptr, &only), 0);
    EXPECT_TRUE(ReadFile(out / "big.bin") == big) << "big.bin is not the archive's";
    EXPECT_EQ(extract::Extract7z(out.c_str(), (dir / "game.7z").c_str(), nullptr), 0);
    // Without the file there to replace, the same write does not fit beside a 4 MiB file.
    fs::remove(out / "big.bin");
    WriteFile(disk->path() / "filler", PatternBytes(4 << 20, 1));
    EXPECT_EQ(extract::Extract7zEntries(out.c_str(), (dir / "game.7z").c_str(), nullptr, &only),
              extract::kExtractNoSpace);
    EXPECT_FALSE(fs::exists(out / "big.bin"));
}

}  // namespace
