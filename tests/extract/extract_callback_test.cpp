/*
 * Drives CQm7zEctractCallback directly, with no archive, by playing the calls an extractor makes
 * for each entry: GetStream, PrepareOperation, writes to Stream(), then SetOperationResult. The
 * tests check that a good result leaves the file with its stored time and reports its path, and
 * that any failure result leaves no file and raises ErrorCount. They also check that an unreadable
 * name is refused, and how the open and extract callbacks forward progress and paths to a
 * receiver.
 */
#include "extract/entries/extract_callback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extract/entries/open_callback.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::AskMode;
using extract::CallResult;
using extract::CQm7zEctractCallback;
using extract::EntryInfo;
using extract::OperationResult;
using extracttest::Recorder;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// A plain file entry with mode 0644 and a fixed modification time in seconds, which the first test
// reads back from the written file.
EntryInfo FileEntry(const char* name) {
    EntryInfo entry;
    entry.name = name;
    entry.permissions = 0644;
    entry.modified = timespec{981173106, 0};
    return entry;
}

// Runs one file entry through the callback with `bytes` as its data.
CallResult WriteEntry(CQm7zEctractCallback& callback, const EntryInfo& entry, const std::string& bytes,
                      OperationResult result) {
    // If GetStream does not answer kOk, the remaining calls are skipped and that answer is
    // returned unchanged; Stream() is read only after PrepareOperation.
    CallResult answer = callback.GetStream(entry, AskMode::kExtract);
    if (answer == CallResult::kOk) {
        callback.PrepareOperation(AskMode::kExtract);
        // A null stream means no bytes are written, but the result is still passed to
        // SetOperationResult.
        if (callback.Stream() != nullptr) {
            callback.Stream()->WriteAt(bytes.data(), bytes.size(), 0);
        }
        answer = callback.SetOperationResult(result);
    }
    return answer;
}

}  // namespace

TEST(CQm7zEctractCallback, WritesAFileWithItsTimeAndReportsIt) {
    TempDir dir;
    Recorder recorder;
    // The folder string ends in a slash and the entry name follows it, so a/b/c.txt lands in
    // nested folders that the callback creates.
    CQm7zEctractCallback callback(dir.str() + "/", &recorder);
    ASSERT_EQ(WriteEntry(callback, FileEntry("a/b/c.txt"), "payload", OperationResult::kOk), CallResult::kOk);
    fs::path file = dir / "a" / "b" / "c.txt";
    EXPECT_EQ(ReadFile(file), "payload");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 981173106);
    EXPECT_EQ(recorder.paths, std::vector<std::string>{file.string()});
    EXPECT_EQ(callback.ErrorCount(), 0u);
}

TEST(CQm7zEctractCallback, EveryFailedEntryStopsCountsAndLeavesNoFile) {
    // Each failure kind gets a fresh folder and a fresh callback, so the checks apply to that kind
    // alone. Every kind must return kFail, leave no file and count exactly one error.
    for (OperationResult failure :
         {OperationResult::kDataError, OperationResult::kCrcError, OperationResult::kUnsupportedMethod,
          OperationResult::kUnexpectedEnd, OperationResult::kWriteError}) {
        TempDir dir;
        Recorder recorder;
        CQm7zEctractCallback callback(dir.str() + "/", &recorder);
        EXPECT_EQ(WriteEntry(callback, FileEntry("bad.bin"), "wrong bytes", failure), CallResult::kFail);
        EXPECT_FALSE(fs::exists(dir / "bad.bin"));
        EXPECT_EQ(callback.ErrorCount(), 1u);
        EXPECT_TRUE(recorder.paths.empty());
    }
}

TEST(CQm7zEctractCallback, UndecodableNameFailsTheCall) {
    TempDir dir;
    CQm7zEctractCallback callback(dir.str() + "/", nullptr);
    EntryInfo entry;
    // Only nameReadable is set. GetStream must fail and create nothing in the folder.
    entry.nameReadable = false;
    EXPECT_EQ(callback.GetStream(entry, AskMode::kExtract), CallResult::kFail);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The open callback passes SetTotal and SetCompleted to its receiver, and with no receiver it
// still answers kOk. FileExtracted returns false for a null path or when there is no receiver, so
// only the one forwarded path is recorded.
TEST(ExtractCallbacks, ForwardProgressAndWrittenPaths) {
    Recorder recorder;
    extract::CQm7zOpenCallBack open(&recorder);
    extract::CQm7zOpenCallBack silent(nullptr);
    std::uint64_t done = 7;
    EXPECT_EQ(open.SetTotal(9), extract::CallResult::kOk);
    EXPECT_EQ(open.SetCompleted(&done), extract::CallResult::kOk);
    EXPECT_EQ(silent.SetTotal(9), extract::CallResult::kOk);
    EXPECT_EQ(silent.SetCompleted(&done), extract::CallResult::kOk);
    EXPECT_EQ(recorder.totals, std::vector<std::uint64_t>{9});
    EXPECT_EQ(recorder.completed, std::vector<std::uint64_t>{7});
    EXPECT_EQ(open.Receiver(), &recorder);

    TempDir dir;
    extract::CQm7zEctractCallback withReceiver(dir.str() + "/", &recorder);
    extract::CQm7zEctractCallback without(dir.str() + "/", nullptr);
    EXPECT_FALSE(withReceiver.FileExtracted(nullptr));
    EXPECT_TRUE(withReceiver.FileExtracted("/x/y"));
    EXPECT_FALSE(without.FileExtracted("/x/y"));
    EXPECT_EQ(recorder.paths, std::vector<std::string>{"/x/y"});
}

TEST(CQm7zEctractCallback, LabelsEachOperationInTwelveColumns) {
    TempDir dir;
    extract::CQm7zEctractCallback callback(dir.str() + "/", nullptr);
    extract::EntryInfo entry;
    entry.name = "some/file.txt";
    struct Case {
        extract::AskMode mode;
        const char* line;
    } cases[] = {
        {extract::AskMode::kExtract, "Extracting  some/file.txt"},
        {extract::AskMode::kTest, "Testing     some/file.txt"},
        {extract::AskMode::kSkip, "Skipping    some/file.txt"},
    };
    for (const auto& c : cases) {
        // GetStream is asked in skip mode each round, so no file is opened. The logged label
        // follows the mode given to PrepareOperation and is padded to twelve characters, so the
        // name starts in the thirteenth column.
        ASSERT_EQ(callback.GetStream(entry, extract::AskMode::kSkip), extract::CallResult::kOk);
        testsupport::LogCapture log;
        callback.PrepareOperation(c.mode);
        EXPECT_TRUE(log.Lines().empty()) << "the line is written whole, once the entry's result is known";
        callback.SetOperationResult(extract::OperationResult::kOk);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
    }
    // Skip mode must not create the entry's parent folder.
    EXPECT_FALSE(fs::exists(dir / "some"));
}
