/*
 * Exercises the workflow status file "downinfo.ini". The tests cover the map from stage codes to
 * section and event names, template creation, in-place section writes and reads, and path
 * handling. They also cover concurrent writers, elapsed-time text, speed truncation, and refusal
 * of symbolic links. The status folder is process-wide state. The fixture points it at a fresh
 * temporary folder for each test and clears it afterwards; tests outside the fixture set and clear
 * it themselves. SetStatusFolder must come before CreateStatusTemplate, WriteStageSection or
 * ReadStageSection.
 */
#include "status/status_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include "platform/ini_file.h"
#include "tests/support/temp_dir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace wf = workflow;

namespace {

// Points the process-wide status path at a fresh folder for one test and clears it afterwards.
class StatusFile : public ::testing::Test {
protected:
    // ASSERT in SetUp stops the test before its body if the folder is refused.
    void SetUp() override { ASSERT_TRUE(wf::SetStatusFolder(dir.str())); }
    void TearDown() override { wf::SetStatusFolder(""); }
    std::filesystem::path file() const { return dir / "downinfo.ini"; }
    TempDir dir;
};

// Eleven sections, each holding Version, Downloaded, MorvaneExtracted, AverageSpeed and Time,
// followed by a blank line. Only Downloaded adds CDN (last) and only Error adds ErrorType (first).
// All line ends are CRLF, and every value is empty.
const char* const kTemplate =
    "[Downloaded]\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\nCDN=\r\n\r\n"
    "[Install]\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n\r\n"
    "[Quit]\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n\r\n"
    "[Play]\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n\r\n"
    "[Init]\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n\r\n"
    "[Pause]\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n\r\n"
    "[Continue]\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n\r\n"
    "[Finish]\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n\r\n"
    "[CheckStatus]\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n\r\n"
    "[Decompress]\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n\r\n"
    "[Error]\r\nErrorType=\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n\r\n";

// Argument order follows StageValues. The speed is passed through TruncateSpeed first, so 123.9 is
// stored as 123.
wf::StageValues Values(const std::string& version, int down, int extract, double speed, const std::string& time,
                       const std::string& error = "", const std::string& cdn = "") {
    return {version, down, extract, wf::TruncateSpeed(speed), time, error, cdn};
}

}  // namespace

// Codes 5, 8 and 9 have event names that differ from their section names. Every other code uses
// the same name for both.
TEST(StageNames, SectionAndEventNamePerCode) {
    struct Case {
        int code;
        const char* section;
        const char* event;
    } cases[] = {{1, "Downloaded", "Downloaded"},
                 {2, "Install", "Install"},
                 {3, "Quit", "Quit"},
                 {4, "Play", "Play"},
                 {5, "Init", "LaunchDler"},
                 {6, "Pause", "Pause"},
                 {7, "Continue", "Continue"},
                 {8, "Finish", "Ready2Play"},
                 {9, "CheckStatus", "Md5Check"},
                 {10, "Decompress", "Decompress"},
                 {11, "Error", "Error"}};
    for (const Case& c : cases) {
        EXPECT_EQ(wf::StageSectionName(c.code), c.section) << c.code;
        ASSERT_NE(wf::StageEventName(c.code), nullptr) << c.code;
        EXPECT_STREQ(wf::StageEventName(c.code), c.event) << c.code;
    }
    // Both sides of the range 1 to 11 and a far value are tried; an unknown code gives an empty
    // section name and a null event name.
    for (int unknown : {0, -1, 12, 300}) {
        EXPECT_EQ(wf::StageSectionName(unknown), "") << unknown;
        EXPECT_EQ(wf::StageEventName(unknown), nullptr) << unknown;
    }
}

TEST_F(StatusFile, TemplateHoldsEverySectionAndKeyEmptyWithCrlf) {
    EXPECT_EQ(wf::StatusPath(), (dir / "downinfo.ini").string());
    ASSERT_TRUE(wf::CreateStatusTemplate());
    EXPECT_EQ(ReadFile(file()), kTemplate);
}

TEST_F(StatusFile, ExistingFileIsLeftAlone) {
    // A partial file without most sections and keys is kept byte for byte, and it is still
    // readable.
    const std::string old = "[Install]\r\nVersion=1.0.2\r\nTime=00:10:00\r\n";
    WriteFile(file(), old);
    EXPECT_TRUE(wf::CreateStatusTemplate());
    EXPECT_EQ(ReadFile(file()), old);
    EXPECT_EQ(wf::ReadStageSection(wf::kStageInstall).version, "1.0.2");
}

TEST_F(StatusFile, TemplateFailsWithoutItsFolderAndWithoutAPath) {
    // The folder may be set even though it does not exist. Creating the template in it then fails
    // without making the folder.
    ASSERT_TRUE(wf::SetStatusFolder((dir / "missing").string()));
    EXPECT_FALSE(wf::CreateStatusTemplate());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // An empty folder clears the path, and creation then fails instead of writing to the working
    // directory.
    wf::SetStatusFolder("");
    EXPECT_EQ(wf::StatusPath(), "");
    EXPECT_FALSE(wf::CreateStatusTemplate());
}

TEST_F(StatusFile, AFolderInThePlaceOfTheFileIsNoStatusFile) {
    std::filesystem::create_directory(file());
    EXPECT_FALSE(wf::CreateStatusTemplate());
    EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(StatusFile, OverlongFolderIsRefusedAndKeepsThePath) {
    // A 5001-character path is refused, and the previously set path stays in effect.
    EXPECT_FALSE(wf::SetStatusFolder("/" + std::string(5000, 'a')));
    EXPECT_EQ(wf::StatusPath(), (dir / "downinfo.ini").string());
}

TEST_F(StatusFile, WritesReplaceKeysInPlace) {
    ASSERT_TRUE(wf::CreateStatusTemplate());
    ASSERT_TRUE(wf::WriteStageSection(wf::kStageInstall, Values("1.0.3", 37, 0, 123.9, "00:01:02")));
    std::string expected = kTemplate;
    // Only the Install section changes, and its keys keep their template order and place. For
    // example, 37 becomes "37%" and 123.9 becomes "123KB/S".
    std::string before = "[Install]\r\nVersion=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n";
    std::string after =
        "[Install]\r\nVersion=1.0.3\r\nDownloaded=37%\r\nMorvaneExtracted=0%\r\nAverageSpeed=123KB/S\r\nTime=00:01:02\r\n";
    expected.replace(expected.find(before), before.size(), after);
    EXPECT_EQ(ReadFile(file()), expected);
}

TEST_F(StatusFile, ErrorAndDownloadedCarryTheirExtraKeysOnly) {
    ASSERT_TRUE(wf::CreateStatusTemplate());
    // All three writes get an error type and a CDN value, but only the sections meant to carry
    // those keys store them.
    wf::WriteStageSection(wf::kStageError, Values("1.0.3", 40, 0, 10, "00:00:05", "23", "2"));
    wf::WriteStageSection(wf::kStageDownloaded, Values("1.0.3", 5, 0, 10, "00:00:05", "23", "2"));
    wf::WriteStageSection(wf::kStagePause, Values("1.0.3", 5, 0, 10, "00:00:05", "23", "2"));

    wf::StageSection error = wf::ReadStageSection(wf::kStageError);
    EXPECT_EQ(error.errorType, "23");
    EXPECT_EQ(error.cdn, "");
    wf::StageSection downloaded = wf::ReadStageSection(wf::kStageDownloaded);
    EXPECT_EQ(downloaded.cdn, "2");
    EXPECT_EQ(downloaded.errorType, "");
    EXPECT_EQ(downloaded.downloaded, "5%");
    // The other sections never gain the two extra keys.
    std::string path = file().string();
    // The default "absent" comes back only when the key is missing from that section; an empty
    // value would come back as "".
    EXPECT_EQ(platform::IniRead(path, "Pause", "ErrorType", "absent"), "absent");
    EXPECT_EQ(platform::IniRead(path, "Pause", "CDN", "absent"), "absent");
    EXPECT_EQ(platform::IniRead(path, "Error", "CDN", "absent"), "absent");
}

TEST_F(StatusFile, ASectionKeepsItsLastValues) {
    // No template is made first. The first write creates the file, and the second overwrites every
    // key, including ErrorType.
    wf::WriteStageSection(wf::kStageError, Values("1.0.3", 40, 0, 0, "00:00:05", "11"));
    wf::WriteStageSection(wf::kStageError, Values("1.0.3", 41, 0, 0, "00:00:06", "23"));
    wf::StageSection error = wf::ReadStageSection(wf::kStageError);
    EXPECT_EQ(error.errorType, "23");
    EXPECT_EQ(error.downloaded, "41%");
    EXPECT_EQ(error.time, "00:00:06");
}

TEST_F(StatusFile, AWriteWithoutTheFileCreatesItWithJustThatSection) {
    wf::WriteStageSection(wf::kStageQuit, Values("", 0, 0, 0, "00:00:01"));
    // Without a template, the file holds only the written section with no trailing blank line. An
    // empty version is written as "Version=".
    EXPECT_EQ(ReadFile(file()),
              "[Quit]\r\nVersion=\r\nDownloaded=0%\r\nMorvaneExtracted=0%\r\nAverageSpeed=0KB/S\r\nTime=00:00:01\r\n");
}

TEST_F(StatusFile, UnknownStageWritesNothingAndReadsEmpty) {
    ASSERT_TRUE(wf::CreateStatusTemplate());
    // Code 12 counts as a successful write, yet leaves the file byte-identical to the template.
    EXPECT_TRUE(wf::WriteStageSection(12, Values("1", 1, 1, 1, "00:00:01")));
    EXPECT_EQ(ReadFile(file()), kTemplate);
    EXPECT_EQ(wf::ReadStageSection(0).version, "");
}

TEST(StatusFileWithoutPath, WriteIsSkippedSilently) {
    TempDir dir;
    wf::SetStatusFolder("");
    auto before = std::filesystem::current_path();
    // The working directory is moved into an empty folder so that a write relative to it would
    // show up. It is restored before the final check and before dir goes away.
    std::filesystem::current_path(dir.path());
    // With no status path the write still reports success, and the read finds nothing.
    EXPECT_TRUE(wf::WriteStageSection(wf::kStageQuit, Values("", 0, 0, 0, "00:00:01")));
    EXPECT_EQ(wf::ReadStageSection(wf::kStageQuit).time, "");
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(StatusFile, KeyWritesFromManyThreadsLoseNothing) {
    ASSERT_TRUE(wf::CreateStatusTemplate());
    // Code 5 is left out, so its section stays as the template made it.
    const int stages[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11};
    std::vector<std::thread> threads;
    for (int code : stages) {
        threads.emplace_back([code] {
            for (int round = 0; round < 20; ++round) {
                // Round 19 is the last, so the final values are "19%" and ElapsedTimeText(19000,
                // 0), which is "00:00:19". For code 3, 31.5 is truncated to "31KB/S".
                wf::WriteStageSection(code, Values("v" + std::to_string(code), round, code, code * 10.5,
                                                   wf::ElapsedTimeText(static_cast<std::uint32_t>(round) * 1000, 0),
                                                   "e" + std::to_string(code), "c" + std::to_string(code)));
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int code : stages) {
        wf::StageSection s = wf::ReadStageSection(code);
        EXPECT_EQ(s.version, "v" + std::to_string(code)) << code;
        EXPECT_EQ(s.downloaded, "19%") << code;
        EXPECT_EQ(s.extracted, std::to_string(code) + "%") << code;
        EXPECT_EQ(s.averageSpeed, std::to_string(static_cast<int>(code * 10.5)) + "KB/S") << code;
        EXPECT_EQ(s.time, "00:00:19") << code;
        EXPECT_EQ(s.errorType, code == 11 ? "e11" : "") << code;
        EXPECT_EQ(s.cdn, code == 1 ? "c1" : "") << code;
    }
    // No key was duplicated or lost: the file has the template's shape.
    std::string text = ReadFile(file());
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // 79 lines: 11 sections of seven lines each (header, five shared keys, blank line) plus CDN in
    // Downloaded and ErrorType in Error.
    EXPECT_EQ(lines, 11u * 7u + 2u);
    int entries = 0;
    // A single entry shows that no helper or temporary file was left beside the status file.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "downinfo.ini");
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(ElapsedTime, TextTable) {
    struct Case {
        std::uint32_t now;
        std::uint32_t start;
        const char* text;
    } cases[] = {
        {0, 0, "00:00:00"},
        {999, 0, "00:00:00"},
        {3723000, 0, "01:02:03"},
        {3723000 + 5000, 5000, "01:02:03"},
        {86399000, 0, "23:59:59"},
        {86400000, 0, "00:00:00"},  // a day later it starts again
        {86400000 + 3723000, 0, "01:02:03"},
        {1000, 0xFFFFFFFFu - 999u, "00:00:02"},  // the tick count wrapped
        {0xFFFFFFFFu, 0, "17:02:47"},            // 4294967295 ms = 49 days 17:02:47.295
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wf::ElapsedTimeText(c.now, c.start), c.text) << c.now << " " << c.start;
    }
}

TEST(AverageSpeed, CutToWholeNumbers) {
    struct Case {
        double speed;
        std::uint32_t expected;
    } cases[] = {{123.9, 123},       {0.99, 0},         {0, 0},
                 {-5.5, 0},          {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 4294967295u},
                 {5e12, 4294967295u}};
    for (const Case& c : cases) {
        EXPECT_EQ(wf::TruncateSpeed(c.speed), c.expected) << c.speed;
    }
}

namespace {

// The status folder lies below an install folder, and a link there points into a home folder. Each
// case checks that template creation fails, the write has no effect, the read is empty, and home
// still holds exactly its two untouched files.
TEST(StatusFileBeneath, NoLinkBelowTheInstallFolderIsFollowed) {
    TempDir dir;
    std::filesystem::create_directories(dir / "install");
    std::filesystem::create_directories(dir / "home");
    WriteFile(dir / "home" / "downinfo.ini", "[Install]\r\nVersion=mine\r\n");
    WriteFile(dir / "home" / "notes.txt", "mine\n");
    const wf::StageValues values = Values("2.0", 50, 0, 1.0, "00:00:01");
    struct Case {
        const char* label;
        std::function<void()> plant;
    } cases[] = {
        {"status folder is a link",
         [&] { std::filesystem::create_directory_symlink(dir / "home", dir / "install" / "tmp_download"); }},
        {"status file is a link",
         [&] {
             std::filesystem::create_directories(dir / "install" / "tmp_download");
             std::filesystem::create_symlink(dir / "home" / "notes.txt",
                                             dir / "install" / "tmp_download" / "downinfo.ini");
         }},
    };
    for (const auto& c : cases) {
        // remove_all deletes a link itself, not the folder it points to, so home survives between
        // cases.
        std::filesystem::remove_all(dir / "install" / "tmp_download");
        c.plant();
        ASSERT_TRUE(wf::SetStatusFolder((dir / "install" / "tmp_download").string())) << c.label;
        EXPECT_FALSE(wf::CreateStatusTemplate()) << c.label;
        wf::WriteStageSection(wf::kStageInstall, values);
        EXPECT_EQ(wf::ReadStageSection(wf::kStageInstall).version, "") << c.label;
        EXPECT_EQ(ReadFile(dir / "home" / "downinfo.ini"), "[Install]\r\nVersion=mine\r\n") << c.label;
        EXPECT_EQ(ReadFile(dir / "home" / "notes.txt"), "mine\n") << c.label;
        // Exactly two entries shows that no downinfo.ini was created through the link.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "home"), {}), 2) << c.label;
    }
    // A real folder gets its file as always.
    std::filesystem::remove_all(dir / "install" / "tmp_download");
    std::filesystem::create_directories(dir / "install" / "tmp_download");
    EXPECT_TRUE(wf::CreateStatusTemplate());
    wf::WriteStageSection(wf::kStageInstall, values);
    EXPECT_EQ(wf::ReadStageSection(wf::kStageInstall).version, "2.0");
    // This test is outside the fixture, so it clears the process-wide path itself.
    wf::SetStatusFolder("");
}

}  // namespace
