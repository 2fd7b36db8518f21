// Archives of several solid blocks, made by the 7z program, extracted on several threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extract/format/block_layout.h"
#include "extract/format/block_plan.h"
#include "extract/extract7z.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::Extract7z;
using extracttest::BuildSampleTree;
using extracttest::CompareTrees;
using extracttest::Make7z;
using extracttest::Recorder;
using testsupport::PatternBytes;
using testsupport::QuietDebug;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Block numbers of the entries in archive order as the 7z program lists them (-1: no data).
std::vector<int> ListedBlocks(const fs::path& archive) {
    // Reads the technical listing of the 7z program and keeps one number per entry, in the order
    // the entries are listed.
    std::istringstream listing(extracttest::List7z(archive));
    std::vector<int> blocks;
    bool entries = false;
    for (std::string line; std::getline(listing, line);) {
        // Lines before the first dashed line describe the archive itself, so only "Block = " lines
        // after it count as entries.
        if (line.rfind("----------", 0) == 0) entries = true;
        if (!entries || line.rfind("Block = ", 0) != 0) continue;
        const std::string value = line.substr(8);
        // "Block = " takes eight characters, so the rest is the number: "Block = 2" gives 2, while
        // an empty value (an entry without data) gives -1.
        blocks.push_back(value.empty() ? -1 : std::stoi(value));
    }
    return blocks;
}

// Mode and modification time of every path under `root`, by relative path; folders' times are
// left out, as writing into a folder changes its time.
std::map<std::string, std::string> Attributes(const fs::path& root) {
    // Keyed by path relative to `root`, so trees under different roots can be compared map to map.
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat describes a link itself rather than what it points at, so a link and a file at the
        // same path differ in mode.
        lstat(e.path().c_str(), &st);
        std::string value = std::to_string(st.st_mode);
        // Only whole seconds of the modification time are kept, so differences below a second are
        // not compared.
        if (!S_ISDIR(st.st_mode)) value += " " + std::to_string(st.st_mtim.tv_sec);
        all[fs::relative(e.path(), root).string()] = value;
    }
    return all;
}

// Standard output is captured and thrown away to keep the test output quiet; the capture is always
// ended, since gtest allows only one capture at a time.
int ExtractQuietly(const fs::path& out, const fs::path& archive, Recorder* recorder = nullptr) {
    testing::internal::CaptureStdout();
    int result = Extract7z(out.c_str(), archive.c_str(), recorder);
    testing::internal::GetCapturedStdout();
    return result;
}

// The sample tree and enough files beside it for several blocks of text and of data.
void BuildWideTree(const fs::path& root) {
    BuildSampleTree(root);
    fs::create_directories(root / "text");
    // Twelve of each kind: text file i holds 2000 lines, and data file i holds 100000 + i*1000
    // pattern bytes with seed 20 + i (i = 3 gives 103000 bytes, seed 23).
    for (int i = 0; i < 12; ++i) {
        std::string text;
        for (int line = 0; line < 2000; ++line) text += std::to_string(i * line) + " a line of text\n";
        WriteFile(root / "text" / ("t" + std::to_string(i) + ".txt"), text);
        WriteFile(root / "data" / ("d" + std::to_string(i) + ".bin"), PatternBytes(100000 + i * 1000, 20 + i));
    }
}

}  // namespace

// The layout read by ReadBlockLayout must match the 7z program's listing for a packed header, a
// plain uncompressed header, blocks cut by size at the fastest level, and one solid block.
TEST(BlockLayout, MatchesTheBlocksThe7zProgramLists) {
    QuietDebug quiet;
    TempDir dir;
    BuildWideTree(dir / "src");
    struct Case {
        const char* name;
        std::vector<std::string> switches;
    } cases[] = {
        {"packed-header.7z", {"-ms=4f"}},
        {"plain-header.7z", {"-ms=3f", "-mhc=off"}},
        {"by-size.7z", {"-ms=200k", "-mx=1"}},
        {"solid.7z", {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Make7z(dir / "src", dir / c.name, c.switches, {"."})) << c.name;
        const auto layout = extract::ReadBlockLayout((dir / c.name).string());
        ASSERT_TRUE(layout) << c.name;
        EXPECT_EQ(layout->entryBlocks, ListedBlocks(dir / c.name)) << c.name;
    }
    // A file that is not an archive gives no layout at all.
    EXPECT_EQ(extract::ReadBlockLayout((dir / "src" / "docs" / "readme.txt").string()), std::nullopt);
}

// Eleven entries over five blocks, with entries that have no data at both ends; the plan for three
// threads must have two or three tasks.
TEST(BlockPlan, CoversEveryEntryOnceInRunsOfWholeBlocks) {
    extract::BlockLayout layout;
    layout.blockSizes = {100, 100, 100, 100, 400};
    layout.entryBlocks = {-1, -1, 0, 0, 1, 2, 2, 2, 3, 4, -1};
    const auto tasks = extract::PlanBlockTasks(layout, 3);
    ASSERT_GE(tasks.size(), 2u);
    ASSERT_LE(tasks.size(), 3u);
    EXPECT_EQ(tasks.front().firstEntry, 0u);
    // The first task starts at entry 0 and the last has no end, so entries past the layout are
    // still covered.
    EXPECT_EQ(tasks.back().endEntry, SIZE_MAX);
    for (std::size_t t = 1; t < tasks.size(); ++t) {
        EXPECT_EQ(tasks[t].firstEntry, tasks[t - 1].endEntry);
        const std::size_t first = tasks[t].firstEntry;
        // Each task starts on a new block, so one block is never decoded by two tasks.
        EXPECT_NE(layout.entryBlocks[first], layout.entryBlocks[first - 1]);  // never inside a block
    }
    // Only one block holds data, so there is nothing to share among four threads and the plan is
    // empty.
    layout.entryBlocks = {-1, 0, 0};
    layout.blockSizes = {5};
    EXPECT_TRUE(extract::PlanBlockTasks(layout, 4).empty());
}

// The threads write the same files with the same bytes, modes and times as one pass over a
// single-block archive of the same tree, and progress rises to the total.
TEST(ParallelExtraction, GivesTheSameTreeAsOneBlock) {
    QuietDebug quiet;
    TempDir dir;
    BuildWideTree(dir / "src");
    ASSERT_TRUE(Make7z(dir / "src", dir / "blocks.7z", {"-ms=3f"}, {"."}));
    ASSERT_TRUE(Make7z(dir / "src", dir / "solid.7z", {}, {"."}));
    // Checks that the block archive gives more than one task for eight threads, so the extraction
    // below splits across tasks.
    ASSERT_GT(extract::PlanBlockTasks(*extract::ReadBlockLayout((dir / "blocks.7z").string()), 8).size(), 1u);

    Recorder single, parallel;
    // The solid archive, extracted as one block, is the reference that the multi-block result is
    // compared with.
    ASSERT_EQ(ExtractQuietly(dir / "single", dir / "solid.7z", &single), 0);
    ASSERT_EQ(ExtractQuietly(dir / "parallel", dir / "blocks.7z", &parallel), 0);
    EXPECT_EQ(CompareTrees(dir / "src", dir / "parallel"), std::vector<std::string>{});
    EXPECT_EQ(Attributes(dir / "parallel"), Attributes(dir / "single"));

    // The total is reported once, and it matches the single-block run.
    ASSERT_EQ(parallel.totals.size(), 1u);
    EXPECT_EQ(parallel.totals, single.totals);
    EXPECT_TRUE(parallel.totalBeforeCompleted);
    ASSERT_FALSE(parallel.completed.empty());
    // Progress never goes back, even though several threads report it.
    for (std::size_t i = 1; i < parallel.completed.size(); ++i) {
        EXPECT_GE(parallel.completed[i], parallel.completed[i - 1]);
    }
    EXPECT_EQ(parallel.completed.back(), parallel.totals[0]);
    // Threads finish in any order, so the paths are made relative to each output folder and sorted
    // before comparing.
    std::sort(single.paths.begin(), single.paths.end());
    std::vector<std::string> paths;
    for (const auto& p : parallel.paths) paths.push_back(fs::relative(p, dir / "parallel").string());
    for (auto& p : single.paths) p = fs::relative(p, dir / "single").string();
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, single.paths);

    // Every entry made reaches the caller's receiver (the install manifest is built from them).
    auto made = [](const Recorder& r) {
        std::vector<std::pair<std::string, std::uint32_t>> entries;
        for (const auto& e : r.written) entries.emplace_back(e.path, e.digest);
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    EXPECT_FALSE(single.written.empty());
    EXPECT_EQ(made(parallel), made(single));
}

// One block per file, the last one damaged: the blocks before it are written, the damaged
// entry is removed, and the result is the failure.
TEST(ParallelExtraction, ADamagedBlockAfterGoodOnesRemovesOnlyItsEntry) {
    QuietDebug quiet;
    TempDir dir;
    fs::create_directories(dir / "src");
    std::vector<std::string> inputs;
    // Six 60000-byte pattern files, then a text file last; with -ms=1f each file gets its own
    // block, and -mhc=off leaves the header uncompressed.
    for (int i = 0; i < 6; ++i) {
        inputs.push_back("f" + std::to_string(i) + ".bin");
        WriteFile(dir / "src" / inputs.back(), PatternBytes(60000, 40 + i));
    }
    std::string text;
    for (int i = 0; i < 4000; ++i) text += std::to_string(i) + " numbered line of the damaged entry\n";
    WriteFile(dir / "src" / "z.txt", text);
    inputs.push_back("z.txt");
    ASSERT_TRUE(Make7z(dir / "src", dir / "damaged.7z", {"-ms=1f", "-mhc=off"}, inputs));
    // Checks that there are seven blocks, one per file, so the damage below touches only the last.
    ASSERT_EQ(ListedBlocks(dir / "damaged.7z"), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    std::string bytes = ReadFile(dir / "damaged.7z");
    std::uint64_t header = 0;
    // Bytes 12 to 19 of the start header hold the header offset, least significant byte first,
    // counted from the end of the 32-byte start header.
    for (int i = 7; i >= 0; --i) header = (header << 8) | static_cast<unsigned char>(bytes[12 + i]);
    // Packed data lies right before the header, so 40 bytes before it fall in the last block: with
    // a header offset of 5000, byte 4992 of the file is flipped.
    bytes[32 + header - 40] = static_cast<char>(bytes[32 + header - 40] ^ 0x5A);  // inside the last block
    WriteFile(dir / "damaged.7z", bytes);

    EXPECT_EQ(ExtractQuietly(dir / "out", dir / "damaged.7z"), 4);
    for (int i = 0; i < 6; ++i) {
        // The six files in the blocks before the damage come out whole.
        EXPECT_TRUE(ReadFile(dir / "out" / inputs[i]) == PatternBytes(60000, 40 + i)) << inputs[i];
    }
    EXPECT_FALSE(fs::exists(dir / "out" / "z.txt"));
}

// A hostile entry is refused whichever block holds it, and nothing lands outside.
TEST(ParallelExtraction, RefusesAHostileEntryInAnyBlock) {
    QuietDebug quiet;
    TempDir dir;
    fs::create_directories(dir / "make" / "sub");
    for (int i = 0; i < 4; ++i)
        WriteFile(dir / "make" / "sub" / ("g" + std::to_string(i) + ".bin"), PatternBytes(30000, i));
    // With -spf the entry keeps its "../" part, so if it were followed it would land in "work",
    // beside the output folder.
    WriteFile(dir / "make" / "escape.txt", "climbed out");
    fs::create_symlink("../../outside", dir / "make" / "sub" / "up");
    struct Case {
        const char* archive;
        std::vector<std::string> switches;
        std::vector<std::string> inputs;
    } cases[] = {
        {"first.7z", {"-ms=1f", "-spf"}, {"../escape.txt", "g0.bin", "g1.bin", "g2.bin", "g3.bin"}},
        {"last.7z", {"-ms=1f", "-spf"}, {"g0.bin", "g1.bin", "g2.bin", "g3.bin", "../escape.txt"}},
        {"link.7z", {"-ms=1f", "-snl"}, {"g0.bin", "g1.bin", "up", "g2.bin", "g3.bin"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Make7z(dir / "make" / "sub", dir / c.archive, c.switches, c.inputs)) << c.archive;
        const auto layout = extract::ReadBlockLayout((dir / c.archive).string());
        // At least four blocks, so the hostile entry sits in a block apart from the others.
        ASSERT_TRUE(layout && layout->blockSizes.size() >= 4) << c.archive;
        // A fresh "work" folder for each case, so a file left by one case does not show up in the
        // next.
        fs::remove_all(dir / "work");
        fs::create_directories(dir / "work" / "out");
        EXPECT_EQ(ExtractQuietly(dir / "work" / "out", dir / c.archive), 4) << c.archive;
        EXPECT_FALSE(fs::exists(dir / "work" / "escape.txt")) << c.archive;
        EXPECT_FALSE(fs::is_symlink(dir / "work" / "out" / "up")) << c.archive;
    }
}

// Links met by different readers are made together at the end: one that stays inside is made,
// and links that lead out only together (each in a block of its own) are refused.
TEST(ParallelExtraction, LinksFromSeveralBlocksAreJudgedTogether) {
    QuietDebug quiet;
    TempDir dir;
    fs::create_directories(dir / "make" / "sub");
    for (int i = 0; i < 4; ++i)
        WriteFile(dir / "make" / "sub" / ("g" + std::to_string(i) + ".bin"), PatternBytes(30000, i));
    // A link to a file inside, stored with -snl, must be made as it is.
    fs::create_symlink("g0.bin", dir / "make" / "sub" / "inside");
    // With c1 and c2 both pointing at ".", the "../.." that follows them climbs out of the output
    // folder, which none of the three links does alone.
    fs::create_symlink("c1/c2/../../outside", dir / "make" / "sub" / "evil");
    fs::create_symlink(".", dir / "make" / "sub" / "c1");
    fs::create_symlink(".", dir / "make" / "sub" / "c2");

    ASSERT_TRUE(Make7z(dir / "make" / "sub", dir / "fine.7z", {"-ms=1f", "-snl"},
                       {"g0.bin", "g1.bin", "inside", "g2.bin", "g3.bin"}));
    fs::create_directories(dir / "fine" / "out");
    EXPECT_EQ(ExtractQuietly(dir / "fine" / "out", dir / "fine.7z"), 0);
    ASSERT_TRUE(fs::is_symlink(dir / "fine" / "out" / "inside"));
    EXPECT_EQ(fs::read_symlink(dir / "fine" / "out" / "inside"), "g0.bin");

    // One block per entry, with the three links spread apart among the files, so different tasks
    // meet them.
    ASSERT_TRUE(Make7z(dir / "make" / "sub", dir / "chain.7z", {"-ms=1f", "-snl"},
                       {"evil", "g0.bin", "g1.bin", "c1", "g2.bin", "c2", "g3.bin"}));
    const auto layout = extract::ReadBlockLayout((dir / "chain.7z").string());
    ASSERT_TRUE(layout && layout->blockSizes.size() >= 4);
    fs::create_directories(dir / "chain" / "out");
    EXPECT_EQ(ExtractQuietly(dir / "chain" / "out", dir / "chain.7z"), 4);
    // The chained link is not made, even though each of its parts came from its own block.
    EXPECT_FALSE(fs::is_symlink(dir / "chain" / "out" / "evil"));
    EXPECT_FALSE(fs::exists(dir / "chain" / "outside"));
}
