/*
 * Checks extraction progress three ways: the counts a Recorder receives, the snapshots
 * CDeCompressProgress posts to a window's message loop, and ProgressPacer's pacing on its own.
 * Each extraction test builds an archive of a few MiB. Its unpacked size, summed from the source
 * files, is the total every report must end on. The total must come before any count, and counts
 * must rise or stay level and finish exactly at it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "extract/decompress_progress.h"
#include "extract/extract7z.h"
#include "extract/progress_pacer.h"
#include "platform/debug_log.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::CDeCompressProgress;
using extract::Extract7z;
using extract::ExtractProgress;
using extracttest::Recorder;
using testsupport::PatternBytes;
using testsupport::QuietDebug;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// An archive of a few MiB, so that progress comes in many steps: returns its unpacked size.
std::uint64_t MakeProgressArchive(const TempDir& dir) {
    extracttest::BuildSampleTree(dir / "src");
    WriteFile(dir / "src" / "large.bin", PatternBytes(3 * 1024 * 1024, 9));
    std::string text;
    while (text.size() < 2 * 1024 * 1024) {
        text += "repeated text compresses well, unlike the large binary\n";
    }
    WriteFile(dir / "src" / "large.txt", text);
    EXPECT_TRUE(extracttest::Make7z(dir / "src", dir / "game.7z", {"-mx=1"}, {"."}));
    // Only regular files add to the total; directories and other entries add nothing.
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "src")) {
        if (e.is_regular_file()) {
            total += e.file_size();
        }
    }
    return total;
}

void ExpectRisingToTotal(const std::vector<std::uint64_t>& completed, std::uint64_t total) {
    ASSERT_FALSE(completed.empty());
    for (std::size_t i = 1; i < completed.size(); ++i) {
        EXPECT_LE(completed[i - 1], completed[i]) << "step " << i;
    }
    EXPECT_EQ(completed.back(), total);
}

}  // namespace

TEST(ExtractProgress, CountsUnpackedBytesRisingToTheTotal) {
    QuietDebug quiet;
    TempDir dir;
    std::uint64_t unpacked = MakeProgressArchive(dir);
    Recorder recorder;
    int result = Extract7z((dir / "out").c_str(), (dir / "game.7z").c_str(), &recorder);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(recorder.totals, std::vector<std::uint64_t>{unpacked});
    EXPECT_TRUE(recorder.totalBeforeCompleted);
    ExpectRisingToTotal(recorder.completed, unpacked);
    // Paced: several steps, but not one per block of data.
    EXPECT_GE(recorder.completed.size(), 10u);
    // The bound allows at most one report per 64 KiB of output plus two, so reporting once per
    // block of data would exceed it.
    EXPECT_LE(recorder.completed.size(), unpacked / (64 * 1024) + 2);
}

TEST(ExtractProgress, NullReceiverExtractsSilently) {
    QuietDebug quiet;
    TempDir dir;
    MakeProgressArchive(dir);
    int result = Extract7z((dir / "out").c_str(), (dir / "game.7z").c_str(), nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(extracttest::CompareTrees(dir / "src", dir / "out"), std::vector<std::string>{});
}

TEST(CDeCompressProgress, PostsSnapshotsThatTheWindowOwns) {
    QuietDebug quiet;
    TempDir dir;
    std::uint64_t unpacked = MakeProgressArchive(dir);
    std::vector<ExtractProgress> seen;
    int foreign = 0;
    // Any message but the expected one with its marker counts as foreign. Each expected one
    // carries a snapshot in wParam, which AdoptProgress takes over here and which is copied into
    // seen.
    platform::LoopTarget window([&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t marker) {
        if (message != 0x52E || marker != 5665) {
            ++foreign;
            return std::intptr_t{0};
        }
        seen.push_back(*extract::AdoptProgress(wParam));
        return std::intptr_t{1};
    });
    CDeCompressProgress progress;
    progress.Bind(&window);
    std::atomic<int> result{-1};
    // The extraction runs on a worker while this thread runs the window's loop until the worker
    // stores its result. After the join, Pump(0) delivers posts still queued, so the last
    // snapshot, at the total, is seen.
    std::thread worker([&] { result = Extract7z((dir / "out").c_str(), (dir / "game.7z").c_str(), &progress); });
    window.RunUntil([&] { return result.load() != -1; });
    worker.join();
    window.Pump(0);

    ASSERT_EQ(result.load(), 0);
    EXPECT_EQ(foreign, 0);
    std::vector<std::uint64_t> completed;
    for (const auto& step : seen) {
        EXPECT_EQ(step.total, unpacked);
        completed.push_back(step.completed);
    }
    ExpectRisingToTotal(completed, unpacked);
    EXPECT_EQ(progress.Last().total, unpacked);
    EXPECT_EQ(progress.Last().completed, unpacked);
}

TEST(CDeCompressProgress, KeepsCountingWithoutAWindowAndStartsAgainWhenBound) {
    platform::LoopTarget closed([](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    closed.Close();
    for (platform::WindowHandle window :
         {static_cast<platform::WindowHandle>(nullptr), static_cast<platform::WindowHandle>(&closed)}) {
        // Runs once with no window and once with a closed one. In both, Last still records the
        // total and completed count, and Bind(nullptr) resets them to zero.
        CDeCompressProgress progress(window);
        progress.SetTotal(100);
        std::uint64_t done = 40;
        progress.SetCompleted(&done);  // a refused post frees its snapshot (the leak checker watches)
        EXPECT_EQ(progress.Last().total, 100u);
        EXPECT_EQ(progress.Last().completed, 40u);
        progress.Bind(nullptr);
        EXPECT_EQ(progress.Last().total, 0u);
        EXPECT_EQ(progress.Last().completed, 0u);
    }
}

// 1 GiB over 256 reports is 4 MiB each, or 64 blocks of 64 KiB, so its 16384 blocks give 256. 256
// MiB in 1 MiB blocks gives one report per block. For 1 MiB the 64 KiB floor gives 16 rather than
// one per 4 KiB block. 1000 bytes never reach 64 KiB, so nothing is reported.
TEST(ProgressPacer, ReportsAFewHundredTimesForALargeArchive) {
    struct Case {
        std::uint64_t total;
        std::uint64_t block;
        std::size_t reports;  // not counting the last one at the end
    } cases[] = {
        {1ull << 30, 64 * 1024, 256},  // 1 GiB: one report per 4 MiB
        {256ull << 20, 1 << 20, 256},  // 256 MiB in 1 MiB blocks
        {1 << 20, 4096, 16},           // small archives: never closer than 64 KiB
        {1000, 100, 0},
    };
    for (const auto& c : cases) {
        extract::ProgressPacer pacer(c.total);
        std::size_t reports = 0;
        for (std::uint64_t written = 0; written < c.total; written += c.block) {
            if (pacer.Add(c.block)) {
                ++reports;
                pacer.Reported();
            }
        }
        EXPECT_EQ(reports, c.reports) << c.total;
        // A count is left pending only when nothing was reported; in the other cases the last
        // report falls exactly on the total.
        EXPECT_EQ(pacer.Pending(), c.reports == 0) << c.total;
    }
}
