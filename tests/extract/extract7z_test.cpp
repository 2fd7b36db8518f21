/*
 * Exercises Extract7z end to end. Each test builds a sample tree, packs it with the external 7z
 * program through Make7z, extracts it into a temporary folder, and checks the content, times,
 * modes, links and reported paths. The parameterized suite repeats one round trip over several
 * compression methods and filters. Before extracting, it uses List7z to confirm that the archive
 * really records that method, so a quiet fallback cannot pass. Other tests cover unlisted parents,
 * nameless entries, overwriting read-only files, output-folder joining, the debug sink, the
 * progress receiver and the codes returned for a null archive or an empty output folder.
 */
#include "extract/extract7z.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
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
using extracttest::CompareTrees;
using extracttest::List7z;
using extracttest::Make7z;
using testsupport::ReadFile;
using testsupport::QuietDebug;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// One compression setup. label names the test instance, switches are passed to the 7z program when
// packing, and listed is a substring the archive listing must contain.
struct Method {
    const char* label;
    std::vector<std::string> switches;
    const char* listed;  // what the archive's listing shows as its method
};

// Holds no state; each Method value in the instantiation below yields one run of
// RebuildsTheWholeTree.
class ExtractMethod : public ::testing::TestWithParam<Method> {};

// Returns the permission bits masked with 07777, which drops the file-type bits; callers mask
// again to look only at the execute or write bits.
mode_t ModeOf(const fs::path& file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

// Whole seconds only, which is enough to compare against a stored time or against a bound taken
// from the wall clock.
time_t ModifiedOf(const fs::path& file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return st.st_mtim.tv_sec;
}

// Receives only the written paths.
class PathRecorder : public extract::ISevenZipCallback {
public:
    // The progress callbacks do nothing, so only FileExtracted changes paths.
    void SetTotal(std::uint64_t) override {}
    void SetCompleted(const std::uint64_t*) override {}
    void Notify(std::uintptr_t) override {}
    void FileExtracted(const char* path) override { paths.insert(path); }
    // Because this is a set, a path reported twice is counted once; the size check in the test
    // below therefore catches extra paths but not repeats.
    std::set<std::string> paths;
};

}  // namespace

// Round trip for one method: archive the whole sample tree, confirm the method is listed, extract
// with no receiver and expect an empty list of differences. The later checks show that the stored
// modification time, the execute bits of run.sh and the missing write bits of locked.txt all
// survive extraction.
TEST_P(ExtractMethod, RebuildsTheWholeTree) {
    QuietDebug quiet;
    const Method& method = GetParam();
    TempDir dir;
    BuildSampleTree(dir / "src");
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", method.switches, {"."}));
    // On failure the full listing is printed, which shows the method 7z actually recorded.
    ASSERT_NE(List7z(dir / "game.7z").find(method.listed), std::string::npos) << List7z(dir / "game.7z");

    std::string out = (dir / "out").string();
    ASSERT_EQ(Extract7z(out.c_str(), (dir / "game.7z").c_str(), nullptr), 0);

    EXPECT_EQ(CompareTrees(dir / "src", dir / "out"), std::vector<std::string>{});
    EXPECT_EQ(ModifiedOf(dir / "out" / "docs" / "readme.txt"), extracttest::kStoredTime);
    EXPECT_EQ(ModeOf(dir / "out" / "run.sh") & 0111, 0111u) << "an executable stays executable";
    EXPECT_EQ(ModeOf(dir / "out" / "docs" / "locked.txt") & 0222, 0u) << "read-only stays read-only";
}

// Each Values entry becomes one test, named by the generator from its label, so labels must be
// unique and valid as test names. Solid and non-solid LZMA2, and Copy with solid mode off, cover
// both entries that share one block and entries that have a block each.
INSTANTIATE_TEST_SUITE_P(
    MethodsAndFilters, ExtractMethod,
    ::testing::Values(Method{"Lzma2Solid", {"-m0=LZMA2", "-ms=on"}, "LZMA2"},
                      Method{"Lzma2NonSolid", {"-m0=LZMA2", "-ms=off"}, "LZMA2"}, Method{"Lzma", {"-m0=LZMA"}, "LZMA:"},
                      Method{"Ppmd", {"-m0=PPMd"}, "PPMD"}, Method{"Bzip2", {"-m0=BZip2"}, "BZip2"},
                      Method{"Deflate", {"-m0=Deflate"}, "Deflate"}, Method{"Bcj", {"-m0=BCJ", "-m1=LZMA2"}, "BCJ"},
                      Method{"Bcj2", {"-mf=BCJ2"}, "BCJ2"}, Method{"Stored", {"-m0=Copy", "-ms=off"}, "Copy"}),
    [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.label); });

// The archive holds only data/deep/er/level.dat and is made with -mtm=off, so it stores no
// modification time. Extraction must create data, deep and er itself and leave the file with the
// time it was written.
TEST(Extract7z, CreatesParentsThatAreNotListedAndKeepsWritingTimeWithoutAStoredOne) {
    QuietDebug quiet;
    TempDir dir;
    BuildSampleTree(dir / "src");
    ASSERT_TRUE(Make7z(dir / "src", dir / "bare.7z", {"-mtm=off"}, {"data/deep/er/level.dat"}));
    // Guards the premise: if 7z listed the parent folder, this test would not show that unlisted
    // parents are created.
    ASSERT_EQ(List7z(dir / "bare.7z").find("Path = data\n"), std::string::npos) << "parents must not be listed";

    // Taken before extraction; the one-second slack in the check below absorbs rounding between
    // the wall clock and whole-second file times.
    auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    ASSERT_EQ(Extract7z((dir / "out").c_str(), (dir / "bare.7z").c_str(), nullptr), 0);
    fs::path level = dir / "out" / "data" / "deep" / "er" / "level.dat";
    EXPECT_EQ(ReadFile(level), ReadFile(dir / "src" / "data" / "deep" / "er" / "level.dat"));
    EXPECT_GE(ModifiedOf(level), before - 1);
}

// An entry added from standard input with -si has no stored name; it is expected to be written as
// a file named [Content] in the output folder.
TEST(Extract7z, NamelessEntryBecomesContent) {
    QuietDebug quiet;
    TempDir dir;
    WriteFile(dir / "payload", "from standard input\n");
    ASSERT_EQ(extracttest::Run7z(dir.path(), {"a", "-si", "piped.7z"}, nullptr, dir / "payload"), 0);
    ASSERT_EQ(Extract7z((dir / "out").c_str(), (dir / "piped.7z").c_str(), nullptr), 0);
    EXPECT_EQ(ReadFile(dir / "out" / "[Content]"), "from standard input\n");
}

// Both files already at the entry paths hold stale bytes and are set to mode 0444. Extraction must
// replace them so that the tree matches the source again.
TEST(Extract7z, ReplacesAReadOnlyFileAlreadyAtAnEntrysPath) {
    QuietDebug quiet;
    TempDir dir;
    BuildSampleTree(dir / "src");
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", {}, {"."}));
    fs::create_directories(dir / "out" / "docs");
    for (const char* name : {"readme.txt", "locked.txt"}) {
        WriteFile(dir / "out" / "docs" / name, "stale bytes of an earlier install");
        fs::permissions(dir / "out" / "docs" / name, fs::perms(0444));
    }
    ASSERT_EQ(Extract7z((dir / "out").c_str(), (dir / "game.7z").c_str(), nullptr), 0);
    EXPECT_EQ(CompareTrees(dir / "src", dir / "out"), std::vector<std::string>{});
}

// The folder string is joined with a slash by hand, so "slashed/" yields a doubled slash.
// "new/nested/folder" checks that missing folders above the output are created.
TEST(Extract7z, OutputFolderIsJoinedWithOrWithoutTrailingSlashAndCreated) {
    QuietDebug quiet;
    TempDir dir;
    BuildSampleTree(dir / "src");
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", {}, {"docs"}));
    for (const char* folder : {"plain", "slashed/", "new/nested/folder"}) {
        std::string out = dir.str() + "/" + folder;
        ASSERT_EQ(Extract7z(out.c_str(), (dir / "game.7z").c_str(), nullptr), 0) << folder;
        EXPECT_EQ(ReadFile(fs::path(out) / "docs" / "readme.txt"), ReadFile(dir / "src" / "docs" / "readme.txt"))
            << folder;
    }
}

// With -snl the links are stored as links. A relative file link and a relative folder link must
// come back as links with the same targets, and reading through the file link must give the
// target's bytes.
TEST(Extract7z, KeepsSymbolicLinksThatStayInside) {
    QuietDebug quiet;
    TempDir dir;
    BuildSampleTree(dir / "src");
    fs::create_symlink("docs/readme.txt", dir / "src" / "readme-link");
    fs::create_directory_symlink("deep", dir / "src" / "data" / "shortcut");
    ASSERT_TRUE(Make7z(dir / "src", dir / "links.7z", {"-snl"}, {"."}));
    ASSERT_EQ(Extract7z((dir / "out").c_str(), (dir / "links.7z").c_str(), nullptr), 0);
    EXPECT_EQ(fs::read_symlink(dir / "out" / "readme-link"), "docs/readme.txt");
    EXPECT_EQ(fs::read_symlink(dir / "out" / "data" / "shortcut"), "deep");
    EXPECT_EQ(ReadFile(dir / "out" / "readme-link"), ReadFile(dir / "src" / "docs" / "readme.txt"));
}

// The hook is restored before the assertion, so a failed expectation cannot leave it installed for
// later tests.
TEST(Extract7z, NullArchivePathReturnsOneWithoutDebugOutput) {
    std::vector<std::string> lines;
    auto previous = platform::SetDebugHook([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(Extract7z("/tmp", nullptr, nullptr), 1);
    platform::SetDebugHook(previous);
    EXPECT_TRUE(lines.empty());
}

// The first two debug lines must be the tag string and the archive path exactly as it was passed
// in; any further lines are not checked.
TEST(Extract7z, WritesTheTagAndTheArchivePathToTheDebugSink) {
    QuietDebug quiet;
    TempDir dir;
    BuildSampleTree(dir / "src");
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", {}, {"docs"}));
    std::vector<std::string> lines;
    auto previous = platform::SetDebugHook([&](std::string_view line) { lines.emplace_back(line); });
    std::string archive = (dir / "game.7z").string();
    int result = Extract7z((dir / "out").c_str(), archive.c_str(), nullptr);
    platform::SetDebugHook(previous);
    EXPECT_EQ(result, 0);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{"qm7z----------------+1", archive}));
}

// With a receiver attached, each stored entry, folders included, must be logged once as
// "Extracting  " followed by its stored path, and reported once as the output folder joined with
// that path. Nothing may reach stdout or stderr; the log lines are read through LogCapture
// instead.
TEST(Extract7z, PrintsOneLinePerEntryAndReportsEveryWrittenPath) {
    QuietDebug quiet;
    TempDir dir;
    BuildSampleTree(dir / "src");
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", {}, {"docs", "emptydir"}));
    PathRecorder recorder;
    std::string out = (dir / "out").string();
    testsupport::LogCapture log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = Extract7z(out.c_str(), (dir / "game.7z").c_str(), &recorder);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a library keeps off its caller's streams";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a library keeps off its caller's streams";
    ASSERT_EQ(result, 0);
    for (const char* stored : {"docs", "docs/readme.txt", "docs/locked.txt", "emptydir"}) {
        EXPECT_EQ(log.Count(std::string("Extracting  ") + stored), 1) << stored;
        EXPECT_EQ(recorder.paths.count(out + "/" + stored), 1u) << stored;
    }
    // The four paths are docs, its two files and emptydir; any further reported path fails this
    // check.
    EXPECT_EQ(recorder.paths.size(), 4u);
}

// An empty string and a null output folder must both return 4. The last check confirms that an
// empty folder was not treated as the file-system root.
TEST(Extract7z, EmptyOrNullOutputFolderIsRefused) {
    QuietDebug quiet;
    TempDir dir;
    BuildSampleTree(dir / "src");
    ASSERT_TRUE(Make7z(dir / "src", dir / "game.7z", {}, {"empty.txt"}));
    EXPECT_EQ(Extract7z("", (dir / "game.7z").c_str(), nullptr), 4);
    EXPECT_EQ(Extract7z(nullptr, (dir / "game.7z").c_str(), nullptr), 4);
    EXPECT_FALSE(fs::exists("/empty.txt"));
}
