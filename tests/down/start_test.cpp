// The checks every download call makes before any network work, and the stop calls on an
// empty task table.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "down/down_api.h"
#include "down/down_nn.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One refusal case. nullUrls and nullFolder pass nullptr in place of the string, and message is
// the log text that must appear exactly once.
struct StartCase {
    const char* name;
    bool nullUrls;
    std::string urls;
    bool nullFolder;
    std::string folder;  // relative to the test's temporary folder unless it starts with "/"
    const char* message;
};

TEST(CommonStart, EachRefusalLogsItsTextAndGivesZero) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "file", "in the way");
    // The folder totals dir + "/" + (258 - dir length) characters = 259 characters. For a dir of 8
    // characters that is 8 + 1 + 250 = 259. Adding "x" makes 260, which must be refused, while 259
    // passes the start check.
    const std::string longFolder = dir.str() + "/" + std::string(258 - dir.str().size(), 'd');
    const StartCase cases[] = {
        {"null list", true, "", false, "out", "input null\n"},
        {"null folder", false, "https://127.0.0.1:1/a\r\n", true, "", "input null\n"},
        {"empty folder", false, "https://127.0.0.1:1/a\r\n", false, "", "input szPath error\n"},
        {"level is a file", false, "https://127.0.0.1:1/a\r\n", false, "file/sub", "JudgeDir error\n"},
        {"no line end", false, "https://127.0.0.1:1/a", false, "out", "no find \\r\\n\n"},
        {"folder too long", false, "https://127.0.0.1:1/a\r\n", false, longFolder + "x", "input szPath too long\n"},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        // An empty or absolute folder is used as given; any other folder is joined to the
        // temporary folder.
        std::string folder = c.folder.empty() || c.folder[0] == '/' ? c.folder : dir.str() + "/" + c.folder;
        EXPECT_EQ(NN_Down_nn(c.nullUrls ? nullptr : c.urls.c_str(), c.nullFolder ? nullptr : folder.c_str(), nullptr,
                             42, 500),
                  0)
            << c.name;
        EXPECT_EQ(log.Count(c.message), 1) << c.name;
        // Even a refused call logs both its entry and exit lines with its id, and its exit value
        // is 0.
        EXPECT_EQ(log.Count("NN_nn in --> id: 42"), 1) << c.name;
        EXPECT_EQ(log.Count("NN_nn out <-- id: 42, exit: 0"), 1) << c.name;
    }
    // The longest folder allowed still passes the start (and fails later, on its line).
    testsupport::LogCapture log;
    // "no-slash" passes the start checks, so the folder is created before the line itself is
    // rejected.
    EXPECT_EQ(NN_Down_nn("no-slash\r\n", longFolder.c_str(), nullptr, 1, 500), 0);
    EXPECT_FALSE(log.Has("input szPath too long\n"));
    EXPECT_TRUE(fs::is_directory(longFolder));
}

TEST(CommonStart, ARunOnABusyDownloaderIsRefused) {
    testsupport::TempDir dir;
    testsupport::LogCapture log;
    down::CDownNN downloader(3);
    // Marking the downloader busy before Run makes its start fail with "Init error".
    downloader.busy = 1;
    EXPECT_EQ(downloader.Run("https://127.0.0.1:1/a\r\n", dir.str().c_str(), nullptr), down::RunResult::kFailed);
    EXPECT_EQ(log.Count("Init error\n"), 1);
    // Its end is signalled all the same, so a stopper waiting on it goes on.
    EXPECT_TRUE(downloader.done.IsSet());
}

TEST(CommonStart, AFolderWithoutTrailingSeparatorGetsEveryLevelMade) {
    testsupport::TempDir dir;
    testsupport::LogCapture log;
    const std::string folder = dir.str() + "/one/two/three";
    // The line is rejected, but only after every level of the folder has been made.
    EXPECT_EQ(NN_Down_nn("no-slash-here\r\n", folder.c_str(), nullptr, 5, 500), 0);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(log.Count("input szUrl error\n"), 1);
}

struct LineCase {
    const char* name;
    std::string urls;
    const char* message;
};

TEST(Preparation, RefusedLinesLogAndCreateNothing) {
    testsupport::TempDir dir;
    const std::string tooLong = "https://127.0.0.1:1/" + std::string(2048, 'x');
    const std::string overUrlField = "https://127.0.0.1:1/" + std::string(240, 'x');
    const LineCase cases[] = {
        {"line without slash", "abc\r\n", "input szUrl error\n"},
        {"empty name", "https://127.0.0.1:1/\r\n", "input szUrl error\n"},
        {"dot", "https://127.0.0.1:1/.\r\n", "input szUrl error\n"},
        {"dot dot", "https://127.0.0.1:1/..\r\n", "input szUrl error\n"},
        {"plain http", "http://127.0.0.1:1/file\r\n", "input szUrl error\n"},
        {"ftp", "ftp://127.0.0.1:1/file\r\n", "input szUrl error\n"},
        {"line of 2048 characters", tooLong + "\r\n", "input szUrl too long\n"},
        {"URL over 259 characters", overUrlField + "\r\n", "input szUrl too long\n"},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        const std::string folder = dir.str() + "/target";
        EXPECT_EQ(NN_Down_nn(c.urls.c_str(), folder.c_str(), nullptr, 6, 500), 0) << c.name;
        EXPECT_EQ(log.Count(c.message), 1) << c.name;
        // is_empty requires the folder to exist, so the call must have created the target folder
        // before judging the line, yet put nothing in it.
        EXPECT_TRUE(fs::is_empty(folder)) << c.name;
    }
    // Nothing landed beside the target folder either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Preparation, MoreFilesThanARunHandlesAreRefused) {
    testsupport::TempDir dir;
    // Nothing listens on these ports' server, so every accepted file fails fast.
    // 64 lines are taken; the 65th is one too many.
    for (int lines : {64, 65}) {
        std::string urls;
        for (int i = 0; i < lines; ++i) {
            urls += "https://127.0.0.1:1/file" + std::to_string(i) + "\r\n";
        }
        testsupport::LogCapture log;
        EXPECT_EQ(NN_Down_nn(urls.c_str(), dir.str().c_str(), nullptr, 7, 500), 0);
        EXPECT_EQ(log.Count("too many files\n"), lines > 64 ? 1 : 0) << lines;
        // No transfer got a byte, so no temporary file is left.
        EXPECT_TRUE(fs::is_empty(dir.path())) << lines;
    }
}

TEST(JudgeDir, MakesEveryMissingLevel) {
    testsupport::TempDir dir;
    // JudgeDir creates each missing level, and accepts a trailing separator and doubled
    // separators.
    EXPECT_TRUE(down::JudgeDir(dir.str() + "/a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(down::JudgeDir(dir.str() + "/a/b/c/"));
    EXPECT_TRUE(down::JudgeDir(dir.str() + "//a//b"));
    testsupport::WriteFile(dir / "a/file", "x");
    // A path through a regular file fails and creates nothing below that file.
    EXPECT_FALSE(down::JudgeDir(dir.str() + "/a/file/d"));
    EXPECT_FALSE(fs::exists(dir / "a/file/d"));
}

TEST(Stops, NoTaskWithTheIdGivesZeroAtOnce) {
    testsupport::LogCapture log;
    auto start = Clock::now();
    // An unknown id returns 0 within 50 ms and logs "null" in place of the id.
    EXPECT_EQ(NN_Stop(123456), 0);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.05);
    EXPECT_EQ(log.Count("NN_Stop in --> id: 123456"), 1);
    EXPECT_EQ(log.Count("NN_stop out <-- id: null"), 1);
}

TEST(Stops, NewStopOnAnEmptyTableGivesOneAfterASettlingPause) {
    auto start = Clock::now();
    // With no tasks running, New_Stop still returns 1, after a pause of 0.1 to 0.5 s.
    EXPECT_EQ(New_Stop(), 1);
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(took, 0.1);
    EXPECT_LT(took, 0.5);
}

}  // namespace

namespace {

TEST(Preparation, AFinalFileIsKeptWhenItsLengthCannotBeLearned) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "keep.vpk", "complete already");
    // Nothing listens there: the size query fails.
    EXPECT_EQ(NN_Down_nn("https://127.0.0.1:1/keep.vpk\r\n", dir.str().c_str(), nullptr, 8, 500), 0);
    EXPECT_EQ(testsupport::ReadFile(dir / "keep.vpk"), "complete already");
}

}  // namespace
