// When the blocks decoded during the download are worth writing out, and what an archive the
// extraction refuses comes to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/extract/seven_zip_tool.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/temp_dir.h"
#include "workflow/archive_extraction.h"

namespace workflow {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1ull << 30;

TEST(PreferDecoded, WinsUnlessSideBySideDecodingWouldFinishFirst) {
    struct Case {
        std::uint64_t total, decoded;
        std::size_t blocks;
        unsigned cores;
        bool decodedWins;
    };
    const Case cases[] = {
        {kGiB, 0, 1, 8, true},             // one block: one decoder either way, and this one started early
        {kGiB, 0, 4, 8, false},            // four blocks on four cores beat one decoder at the start
        {kGiB, kGiB / 2, 4, 8, false},     // a quarter each side by side < the half left
        {kGiB, kGiB * 3 / 4, 4, 8, true},  // a quarter left: no worse than side by side
        {kGiB, kGiB / 2, 4, 2, true},      // two cores: half each, the same as what is left
        {kGiB, kGiB / 4, 2, 2, false},
        {kGiB, kGiB, 16, 16, true},    // all decoded
        {kGiB, 2 * kGiB, 2, 2, true},  // never more left than nothing
        {0, 0, 0, 0, true},            // an archive of empty files
        {kGiB, 0, 3, 0, true},         // cores unknown: taken as one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PreferDecoded(c.total, c.decoded, c.blocks, c.cores), c.decodedWins)
            << c.total << " " << c.decoded << " " << c.blocks << " " << c.cores;
    }
}

// The archive's headers are read once when the extraction starts: one whose start header its own
// digest disowns is the archive's fault (fetched again), with nothing made in the install folder.
TEST(ExtractArchive, AStartHeaderItsDigestDisownsIsTheArchiveFault) {
    testsupport::QuietDebug quiet;
    testsupport::TempDir dir;
    extracttest::BuildSampleTree(dir / "src");
    const fs::path archive = dir / "morvane.7z";
    ASSERT_TRUE(extracttest::Make7z(dir / "src", archive, {}, {"."}));
    const std::string intact = testsupport::ReadFile(archive);
    std::string damaged = intact;
    damaged[8] = static_cast<char>(damaged[8] ^ 0x40);
    testsupport::WriteFile(archive, damaged);

    extracttest::Recorder receiver;
    int restarts = 0;
    extract::ExtractFailure failure;
    EXPECT_EQ(
        ExtractArchive((dir / "game").string(), archive.string(), nullptr, receiver, [&] { ++restarts; }, &failure), 4);
    EXPECT_EQ(failure.kind, extract::FailureKind::kArchive) << failure.reason;
    EXPECT_EQ(JudgeExtraction(failure), ExtractionVerdict::kFetchAgain);
    EXPECT_FALSE(fs::exists(dir / "game"));
    EXPECT_TRUE(receiver.written.empty());

    testsupport::WriteFile(archive, intact);
    ASSERT_EQ(
        ExtractArchive((dir / "game").string(), archive.string(), nullptr, receiver, [&] { ++restarts; }, &failure), 0)
        << failure.reason;
    EXPECT_EQ(extracttest::CompareTrees(dir / "src", dir / "game"), std::vector<std::string>{});
    EXPECT_EQ(restarts, 0);
}

}  // namespace
}  // namespace workflow
