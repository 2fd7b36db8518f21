// Archives of one LZMA2 stream that resets its dictionary on the way, made by the 7z program with
// many threads, extracted with the stream decoded on several threads.
#include "extract/plain/parallel_stream_extraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "extract/format/block_layout.h"
#include "extract/extract7z.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::ExtractResetStreamInParallel;
using extracttest::CompareTrees;
using extracttest::Make7z;
using extracttest::Recorder;
using testsupport::PatternBytes;
using testsupport::QuietDebug;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The archive's headers, as an extraction reads them once before it starts.
extract::SevenZipHeaders HeadersOf(const fs::path& archive) {
    // ReadSevenZipHeaders gives no value when the headers can't be read; the check then fails the
    // test, but an empty SevenZipHeaders is still returned so the caller runs on and reports its
    // own failures.
    std::optional<extract::SevenZipHeaders> headers = extract::ReadSevenZipHeaders(archive.string());
    EXPECT_TRUE(headers.has_value()) << archive;
    return headers.value_or(extract::SevenZipHeaders{});
}

// Maps each path under root, relative to it, to its mode, and for everything but directories adds
// the modification second. Two trees then compare by type, permissions and file times. lstat
// describes a symbolic link itself, not what it names.
std::map<std::string, std::string> Attributes(const fs::path& root) {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        std::string value = std::to_string(st.st_mode);
        if (!S_ISDIR(st.st_mode)) value += " " + std::to_string(st.st_mtim.tv_sec);
        all[fs::relative(e.path(), root).string()] = value;
    }
    return all;
}

// Pairs each written entry's path, relative to root, with its digest and sorts the pairs.
// Extractions that write their entries in different orders, as threads may, still compare equal.
std::vector<std::pair<std::string, std::uint32_t>> Written(const Recorder& r, const fs::path& root) {
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    for (const auto& e : r.written) entries.emplace_back(fs::relative(e.path, root).string(), e.digest);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The two archives are built once for the whole suite in the directory dir_ owns, and every test
// reads them from there. out_ gives each test its own output directory.
class ParallelStreamExtraction : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const fs::path src = *dir_ / "src";
        extracttest::BuildSampleTree(src);
        std::string text;
        // About 7 MiB of lines that differ in their leading number, with a 3 MiB binary beside
        // them. With -md=1m the dictionary is far smaller than the data and -mmt=8 uses many
        // threads, while plain.7z is made on one thread. The first two tests assert how many
        // restarts each archive has.
        for (int i = 0; text.size() < (7u << 20); ++i) {
            text += std::to_string(i * 7919 % 100003) + " a line of the realm's chronicle\n";
        }
        fs::create_directories(src / "big");
        WriteFile(src / "big" / "chronicle.txt", text);
        WriteFile(src / "big" / "texture.bin", PatternBytes(3u << 20, 9));
        ASSERT_TRUE(Make7z(src, *dir_ / "resets.7z", {"-mmt=8", "-md=1m"}, {"."}));
        ASSERT_TRUE(Make7z(src, *dir_ / "plain.7z", {"-mmt=1"}, {"."}));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: the stream is decoded in one pass";
    }

    static TempDir* dir_;
    TempDir out_;
    QuietDebug quiet_;
};

TempDir* ParallelStreamExtraction::dir_ = nullptr;

TEST_F(ParallelStreamExtraction, GivesTheSameTreeAsOnePass) {
    const fs::path archive = *dir_ / "resets.7z";
    // These hold the test's preconditions: a single block, so the whole archive is one LZMA2
    // stream, and at least three restarts, so that stream splits into at least three pieces.
    ASSERT_EQ(extract::ReadBlockLayout(archive.string())->blockSizes.size(), 1u);
    ASSERT_GE(extracttest::Lzma2Restarts(archive).size(), 3u);

    Recorder parallel, single;
    // An empty result means the parallel path declined the archive. A value is the extraction's
    // own result, 0 on success.
    const std::optional<int> result = ExtractResetStreamInParallel((out_ / "parallel").c_str(), archive.c_str(),
                                                                   HeadersOf(archive), &parallel, nullptr);
    ASSERT_TRUE(result.has_value()) << "the stream was not decoded on several threads";
    EXPECT_EQ(*result, 0);
    // The one-pass extraction of the same archive is the reference for attributes, progress and
    // written entries.
    ASSERT_EQ(extract::Extract7zEntries((out_ / "single").c_str(), archive.c_str(), &single, nullptr), 0);
    EXPECT_EQ(CompareTrees(*dir_ / "src", out_ / "parallel"), std::vector<std::string>{});
    EXPECT_EQ(Attributes(out_ / "parallel"), Attributes(out_ / "single"));

    // Progress must look the same as the one pass: a single total equal to its total, and
    // completed counts that never fall and end exactly at that total, although the pieces finish
    // on different threads.
    ASSERT_EQ(parallel.totals.size(), 1u);
    EXPECT_EQ(parallel.totals, single.totals);
    ASSERT_FALSE(parallel.completed.empty());
    EXPECT_TRUE(std::is_sorted(parallel.completed.begin(), parallel.completed.end()));
    EXPECT_EQ(parallel.completed.back(), parallel.totals[0]);
    EXPECT_FALSE(single.written.empty());
    EXPECT_EQ(Written(parallel, out_ / "parallel"), Written(single, out_ / "single"));

    // The public entry takes the same way.
    ASSERT_EQ(extract::Extract7z((out_ / "public").c_str(), archive.c_str(), nullptr), 0);
    EXPECT_EQ(CompareTrees(*dir_ / "src", out_ / "public"), std::vector<std::string>{});
}

TEST_F(ParallelStreamExtraction, AStreamWithoutResetsIsLeftToTheOnePass) {
    const fs::path archive = *dir_ / "plain.7z";
    // Made on one thread, the stream has a single restart, its start, so there is nothing to
    // split. The parallel path must give no value and create no output directory, leaving the one
    // pass to extract the archive.
    ASSERT_EQ(extracttest::Lzma2Restarts(archive).size(), 1u);
    EXPECT_FALSE(
        ExtractResetStreamInParallel((out_ / "x").c_str(), archive.c_str(), HeadersOf(archive), nullptr, nullptr)
            .has_value());
    EXPECT_FALSE(fs::exists(out_ / "x"));
    ASSERT_EQ(extract::Extract7z((out_ / "y").c_str(), archive.c_str(), nullptr), 0);
    EXPECT_EQ(CompareTrees(*dir_ / "src", out_ / "y"), std::vector<std::string>{});
}

// Damage inside a middle piece: the decoding on several threads gives way to the one pass, which
// has the last word on the archive: the extraction fails, with the archive's cause.
TEST_F(ParallelStreamExtraction, ADamagedMiddlePieceFailsCleanly) {
    const fs::path archive = out_ / "damaged.7z";
    std::string bytes = ReadFile(*dir_ / "resets.7z");
    const std::vector<std::uint64_t> restarts = extracttest::Lzma2Restarts(*dir_ / "resets.7z");
    ASSERT_GE(restarts.size(), 3u);
    // The offset is 32 bytes from the file's start plus 20000 bytes into the piece that begins at
    // the second restart. The 64 bytes flipped there damage a piece that is neither first nor
    // last.
    const std::uint64_t at = 32 + restarts[1] + 20000;
    for (int i = 0; i < 64; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5A);
    WriteFile(archive, bytes);

    EXPECT_FALSE(
        ExtractResetStreamInParallel((out_ / "x").c_str(), archive.c_str(), HeadersOf(archive), nullptr, nullptr)
            .has_value());
    extract::ExtractFailure failure;
    Recorder recorder;
    // The parallel path declined above, so only the one pass reports to recorder and failure here.
    // It returns 4 with an archive cause and a reason.
    EXPECT_EQ(extract::Extract7z((out_ / "y").c_str(), archive.c_str(), &recorder, &failure), 4);
    EXPECT_EQ(failure.kind, extract::FailureKind::kArchive);
    EXPECT_FALSE(failure.reason.empty());
    // The entries made before the damage are heard of once, from the pass that had the last word.
    std::vector<std::string> paths;
    for (const auto& e : recorder.written) paths.push_back(e.path);
    EXPECT_FALSE(paths.empty());
    std::sort(paths.begin(), paths.end());
    // After sorting, equal neighbours would mean an entry reported twice.
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
}

}  // namespace
