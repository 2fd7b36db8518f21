// The package list and package fetches against the publisher simulator (real HTTPS on loopback).
#include "workflow/package_fetch.h"
#include "workflow/archive_extraction.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/message_target.h"
#include "tests/support/publisher_process.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/temp_dir.h"
#include "verify/file_digest.h"

namespace fs = std::filesystem;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The engine trusts the test CA only through the settings, read once per process.
const bool kTrustTestCa = [] {
    // setenv runs once, during static initialization and before any test; SetUp asserts the flag,
    // so every fixture test depends on it, and the 1 overwrites any value already in the
    // environment.
    setenv("MORVANE_EXTRA_CA", testsupport::TestCaFile().c_str(), 1);
    return true;
}();

// A served tree: 1/morvane.7z, 2/art.vpk, 2/data.vpk and their package list in "list/".
class PackageFetch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kTrustTestCa);
        fs::create_directories(site_ / "1");
        fs::create_directories(site_ / "2");
        fs::create_directories(site_ / "list");
        // These folders hold only a list, or in other/1 an archive of another size, for the
        // refusal and wrong-size tests.
        for (const char* folder : {"short", "noarchive", "twice", "next", "other/1"})
            fs::create_directories(site_ / folder);
        // The sizes 300000, 200000 and 100000 are what the MiB totals in
        // ListFillsRecordsEntriesAndSizes are computed from.
        WriteFile(site_ / "1/morvane.7z", PatternBytes(300000, 1));
        WriteFile(site_ / "2/art.vpk", PatternBytes(200000, 2));
        WriteFile(site_ / "2/data.vpk", PatternBytes(100000, 3));
        // A host serving another build of the archive: another size than the list's.
        WriteFile(site_ / "other/1/morvane.7z", PatternBytes(250000, 7));
        std::ostringstream list;
        // A line of a backslash and a folder number opens that folder's records; Line must run
        // after the files are written, since it reads their size and digest.
        list << "\\1\n" << Line("morvane.7z", 1) << "\\2\n" << Line("art.vpk", 2) << Line("data.vpk", 2);
        WriteFile(site_ / "list/checkdownloadlist.dat", list.str());
        // The short list has two records and no folder lines; the noarchive and twice lists both
        // name art.vpk twice, with and without morvane.7z.
        WriteFile(site_ / "short/checkdownloadlist.dat", Line("morvane.7z", 1) + Line("art.vpk", 2));
        WriteFile(site_ / "noarchive/checkdownloadlist.dat",
                  "\\2\n" + Line("art.vpk", 2) + Line("data.vpk", 2) + Line("art.vpk", 2));
        WriteFile(site_ / "twice/checkdownloadlist.dat", "\\1\n" + Line("morvane.7z", 1) + "\\2\n" +
                                                             Line("art.vpk", 2) + Line("data.vpk", 2) +
                                                             Line("art.vpk", 2));
        // The next version's list: the same length, another archive digest.
        std::string next = list.str();
        // The first "] [" after "morvane.7z [" closes the [x] field, so +3 lands on the size; the
        // next one, +3, lands on the first digest digit. For " morvane.7z [x] [300000] [a3...]
        // [1]" at points at the 'a', which becomes '1'; a '1' becomes '2', so the character always
        // changes and the length never does.
        std::size_t at = next.find("] [", next.find("morvane.7z [")) + 3;
        at = next.find("] [", at) + 3;  // the digest field
        next[at] = next[at] == '1' ? '2' : '1';
        WriteFile(site_ / "next/checkdownloadlist.dat", next);
        // The simulator serves site_ over HTTPS on loopback; base_ is its root URL, the host the
        // package fetches use unless a test gives another.
        server_ =
            std::make_unique<testsupport::PublisherProcess>(testsupport::PublisherOptions{site_, {}, "server", {}});
        base_ = server_->httpsUrl("/");
        fs::create_directories(download_);
    }

    // Writes one record as " name [x] [size] [digest] [folder]", the digest in hex and the folder
    // in decimal again because std::dec comes before it, e.g. " art.vpk [x] [200000] [...] [2]".
    std::string Line(const std::string& name, int folder) {
        fs::path file = site_ / std::to_string(folder) / name;
        std::ostringstream line;
        line << " " << name << " [x] [" << fs::file_size(file) << "] [" << std::hex << verify::FileDigest(file.string())
             << std::dec << "] [" << folder << "]\n";
        return line.str();
    }

    // The list URL is passed with a trailing CRLF, and the fetched list is saved into download_,
    // where later tests read it back.
    workflow::ListOutcome FetchList(const std::string& folder) {
        return workflow::FetchPackageList(list_, server_->httpsUrl("/" + folder + "/checkdownloadlist.dat") + "\r\n",
                                          download_.string());
    }

    testsupport::QuietDebug quiet_;
    testsupport::TempDir dir_;
    // site_ and download_ are built from dir_, which works only because dir_ is declared, and so
    // constructed, above them.
    fs::path site_ = dir_ / "site";
    fs::path download_ = dir_ / "game/tmp_download";
    std::unique_ptr<testsupport::PublisherProcess> server_;
    std::string base_;
    workflow::PackageSet list_;
    // Progress is sent from the transfer threads while the test thread waits in the fetch.
    platform::CallbackTarget window_{
        [](void*, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; }, nullptr};
};

// archiveMiB counts the archive alone, 300000 / 1048576, about 0.286, while totalMiB adds both
// data packages: 600000 / 1048576, about 0.572.
TEST_F(PackageFetch, ListFillsRecordsEntriesAndSizes) {
    ASSERT_EQ(FetchList("list"), workflow::ListOutcome::kFetched);
    ASSERT_EQ(list_.packages.size(), 3u);
    EXPECT_EQ(list_.archiveEntries, std::vector<std::string>{"1/morvane.7z"});
    EXPECT_EQ(list_.dataEntries, (std::vector<std::string>{"2/art.vpk", "2/data.vpk"}));
    EXPECT_DOUBLE_EQ(list_.archiveMiB, 300000 / 1048576.0);
    EXPECT_DOUBLE_EQ(list_.totalMiB, 600000 / 1048576.0);
}

TEST_F(PackageFetch, ListsThatCannotDriveAnInstallAreRefused) {
    const struct {
        const char* folder;
        workflow::ListOutcome outcome;
    } cases[] = {
        {"short", workflow::ListOutcome::kUnusable},      // two records
        {"noarchive", workflow::ListOutcome::kUnusable},  // no "morvane.7z"
        {"twice", workflow::ListOutcome::kUnusable},      // "art.vpk" named twice
        {"missing", workflow::ListOutcome::kNotFetched},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FetchList(c.folder), c.outcome) << c.folder;
        EXPECT_TRUE(list_.packages.empty()) << c.folder;
    }
}

TEST_F(PackageFetch, AListLeftByAnotherVersionIsFetchedAfresh) {
    ASSERT_EQ(FetchList("list"), workflow::ListOutcome::kFetched);
    std::string next = testsupport::ReadFile(site_ / "next/checkdownloadlist.dat");
    // The two lists have equal length but differ in one digit, so keeping the saved list on a size
    // match alone would fail the check below.
    ASSERT_EQ(next.size(), testsupport::ReadFile(download_ / "checkdownloadlist.dat").size());
    ASSERT_NE(next, testsupport::ReadFile(download_ / "checkdownloadlist.dat"));
    ASSERT_EQ(FetchList("next"), workflow::ListOutcome::kFetched);
    EXPECT_EQ(testsupport::ReadFile(download_ / "checkdownloadlist.dat"), next);
    EXPECT_EQ(list_.packages.size(), 3u) << "the records are replaced, not appended";
    EXPECT_EQ(list_.archiveEntries.size(), 1u);
}

TEST_F(PackageFetch, AnArchiveOnDiskIsKeptWhenIntactAndReplacedOtherwise) {
    ASSERT_EQ(FetchList("list"), workflow::ListOutcome::kFetched);
    std::string path;
    double verified = 0;
    // Intact: kept, its size recorded, not fetched again.
    fs::copy_file(site_ / "1/morvane.7z", download_ / "morvane.7z");
    // An intact archive returns 1 without a request, and verified holds its 300000 bytes as
    // already checked.
    EXPECT_EQ(workflow::FetchArchive(list_, download_.string(), base_, &window_, 1, &path, &verified), 1);
    EXPECT_EQ(path, (download_ / "morvane.7z").string());
    EXPECT_EQ(verified, 300000.0);
    EXPECT_EQ(server_->RequestCount("/1/morvane.7z"), 0);
    // Same size, other bytes: deleted first, then fetched whole.
    verified = 0;
    // Same size, other bytes: verified stays 0 since nothing on disk counted, and exactly one
    // request fetches the whole file.
    WriteFile(download_ / "morvane.7z", PatternBytes(300000, 9));
    EXPECT_EQ(workflow::FetchArchive(list_, download_.string(), base_, &window_, 1, &path, &verified), 1);
    EXPECT_EQ(verified, 0.0);
    EXPECT_EQ(server_->RequestCount("/1/morvane.7z"), 1);
    EXPECT_EQ(ReadFile(path), ReadFile(site_ / "1/morvane.7z"));
}

TEST_F(PackageFetch, DataPackagesBadInputAlreadyCompleteAndDownloaded) {
    ASSERT_EQ(FetchList("list"), workflow::ListOutcome::kFetched);
    std::string art, data;
    double verifiedArt = 0, verifiedData = 0;
    std::string folder = (dir_ / "game").string() + "/";
    // An empty folder, an empty base URL and a null window each give -1 with no request, as the
    // counts of 1 further down show.
    EXPECT_EQ(workflow::FetchDataPackages(list_, "", base_, &window_, 0, &art, &data, &verifiedArt, &verifiedData), -1);
    EXPECT_EQ(workflow::FetchDataPackages(list_, folder, "", &window_, 0, &art, &data, &verifiedArt, &verifiedData),
              -1);
    EXPECT_EQ(workflow::FetchDataPackages(list_, folder, base_, nullptr, 0, &art, &data, &verifiedArt, &verifiedData),
              -1);

    // The first real call downloads both and returns 1; the second finds both complete and returns
    // 2, and the request counts stay at one each.
    EXPECT_EQ(workflow::FetchDataPackages(list_, folder, base_, &window_, 0, &art, &data, &verifiedArt, &verifiedData),
              1);
    EXPECT_EQ(ReadFile(art), ReadFile(site_ / "2/art.vpk"));
    EXPECT_EQ(ReadFile(data), ReadFile(site_ / "2/data.vpk"));
    EXPECT_EQ(server_->RequestCount("/2/art.vpk"), 1);

    // Both complete on disk now: nothing is downloaded.
    EXPECT_EQ(workflow::FetchDataPackages(list_, folder, base_, &window_, 0, &art, &data, &verifiedArt, &verifiedData),
              2);
    EXPECT_EQ(server_->RequestCount("/2/art.vpk"), 1);
    EXPECT_EQ(server_->RequestCount("/2/data.vpk"), 1);
}

TEST_F(PackageFetch, AHostWhoseArchiveHasAnotherSizeFailsAndItsBytesAreNeverJoined) {
    ASSERT_EQ(FetchList("list"), workflow::ListOutcome::kFetched);
    const std::string archive = ReadFile(site_ / "1/morvane.7z");
    // What the first host sent before its connection broke.
    WriteFile(download_ / "morvane.7z.kv!", archive.substr(0, 120000));
    std::string path;
    double verified = 0;
    down::TransferFailure failure = down::TransferFailure::kNone;
    // The other host's archive is 250000 bytes against the listed 300000, so the fetch returns 0
    // with kWrongSize, a host failure and not a disk one, and the 120000 partial bytes stay as
    // they were.
    EXPECT_EQ(workflow::FetchArchive(list_, download_.string(), server_->httpsUrl("/other/"), &window_, 1, &path,
                                     &verified, 0, &failure),
              0);
    EXPECT_EQ(failure, down::TransferFailure::kWrongSize);
    EXPECT_FALSE(down::IsDiskFailure(failure));
    EXPECT_EQ(server_->RequestCount("/other/1/morvane.7z"), 0) << "no byte of it is asked for";
    EXPECT_EQ(ReadFile(download_ / "morvane.7z.kv!"), archive.substr(0, 120000));

    // The host with the listed file continues where the first one stopped.
    EXPECT_EQ(workflow::FetchArchive(list_, download_.string(), base_, &window_, 1, &path, &verified, 0, &failure), 1);
    // The resume starts at the partial file's length: 120000 bytes on disk give the range
    // "bytes=120000-".
    EXPECT_EQ(server_->LastRange("/1/morvane.7z"), "bytes=120000-");
    EXPECT_TRUE(ReadFile(path) == archive);
}

// One way to make the scratch disk refuse writes, and the failure FetchArchive must report for it.
struct DiskFault {
    const char* label;
    const char* options;  // tmpfs options given at a remount, after the folder is made
    unsigned long flags;
    down::TransferFailure failure;
};

class PackageFetchDisk : public PackageFetch, public ::testing::WithParamInterface<DiskFault> {};

TEST_P(PackageFetchDisk, AWriteTheDiskRefusesIsTheDisksFailureNotTheHosts) {
    ASSERT_EQ(FetchList("list"), workflow::ListOutcome::kFetched);
    std::string why;
    // A 4 MiB tmpfs (4 << 20 bytes); when none can be made the test is skipped, not failed.
    auto disk = testsupport::ScratchMount::Tmpfs(dir_ / "disk", 4 << 20, &why);
    if (!disk) GTEST_SKIP() << "no scratch filesystem: " << why;
    const fs::path folder = disk->path() / "tmp_download";
    fs::create_directories(folder);
    // The remount comes after the folder is made, so the fault meets the archive's writes and not
    // the folder: read-only, 128 KiB (size=131072) against a 300000-byte archive, or an inode
    // limit of 2.
    ASSERT_EQ(::mount("tmpfs", disk->path().c_str(), "tmpfs", MS_REMOUNT | GetParam().flags, GetParam().options), 0)
        << std::strerror(errno);
    std::string path;
    double verified = 0;
    down::TransferFailure failure = down::TransferFailure::kNone;
    EXPECT_EQ(workflow::FetchArchive(list_, folder.string(), base_, &window_, 1, &path, &verified, 0, &failure), 0);
    EXPECT_EQ(failure, GetParam().failure);
    EXPECT_TRUE(down::IsDiskFailure(failure));
    const std::string message = workflow::DownloadDiskFailureText(failure, folder.string(), "morvane.7z");
    // The text for a disk failure names the file's full path and the failure's own text, as
    // "<folder>/morvane.7z: <text>"; a host failure such as kUnreachable gets an empty text.
    EXPECT_NE(message.find((folder / "morvane.7z").string() + ": " + down::DiskFailureText(failure)), std::string::npos)
        << message;
    EXPECT_EQ(workflow::DownloadDiskFailureText(down::TransferFailure::kUnreachable, folder.string(), "morvane.7z"),
              "");
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, PackageFetchDisk,
                         ::testing::Values(DiskFault{"ReadOnly", "", MS_RDONLY, down::TransferFailure::kReadOnlyDisk},
                                           DiskFault{"Full", "size=131072", 0, down::TransferFailure::kDiskFull},
                                           DiskFault{"NoInodeLeft", "nr_inodes=2", 0,
                                                     down::TransferFailure::kDiskFull}),
                         [](const ::testing::TestParamInfo<DiskFault>& info) { return std::string(info.param.label); });

// Only an archive fault means fetching again; no space and an exceeded quota mean out of space,
// while a read-only disk, a too-long name or a refused path end the run.
TEST(JudgeExtraction, OnlyTheArchivesOwnFaultsFetchItAgain) {
    using extract::FailureKind;
    using workflow::ExtractionVerdict;
    const struct {
        extract::ExtractFailure failure;
        ExtractionVerdict verdict;
    } cases[] = {
        {{FailureKind::kArchive, "/g/morvane.7z", 0, "CRC error"}, ExtractionVerdict::kFetchAgain},
        {{FailureKind::kNoSpace, "/g/morvane.7z", ENOSPC, "unpacks to more"}, ExtractionVerdict::kOutOfSpace},
        {{FailureKind::kDisk, "/g/a.dll", ENOSPC, "No space left on device"}, ExtractionVerdict::kOutOfSpace},
        {{FailureKind::kDisk, "/g/a.dll", EDQUOT, "Disk quota exceeded"}, ExtractionVerdict::kOutOfSpace},
        {{FailureKind::kDisk, "/g/a.dll", EROFS, "Read-only file system"}, ExtractionVerdict::kEndRun},
        {{FailureKind::kDisk, "/g/a.dll", ENAMETOOLONG, "File name too long"}, ExtractionVerdict::kEndRun},
        {{FailureKind::kRefused, "/g/bin/a.dll", 0, "refused: path leads through a link"}, ExtractionVerdict::kEndRun},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(workflow::JudgeExtraction(c.failure), c.verdict) << extract::FailureMessage(c.failure);
    }
    // cases[5] is the ENAMETOOLONG row: the text names the archive, the path where extraction
    // stopped and the failure's text.
    EXPECT_EQ(workflow::ExtractionFailureText(cases[5].failure),
              "Extracting morvane.7z stopped at /g/a.dll: File name too long.");
}

// Trace of one mark per kind: 0 is not beyond the start, 4000 and 6000 raise the mark, 2000 and
// 6000 again do not, kind 2 starts its own mark at 1000, and 6001 is progress only the first time.
TEST(FetchHighWater, OnlyBytesBeyondTheFurthestEverReachedAreProgress) {
    workflow::FetchHighWater highWater;
    const struct {
        int kind;
        std::int64_t bytes;
        bool progress;
    } steps[] = {
        {1, 0, false},    {1, 4000, true},  {1, 6000, true},  // the first round
        {1, 2000, false}, {1, 6000, false},                   // deleted, fetched again: nothing new
        {2, 1000, true},                                      // another file has its own mark
        {1, 6001, true},  {1, 6001, false},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(highWater.Advance(step.kind, step.bytes), step.progress) << step.kind << " at " << step.bytes;
    }
}

}  // namespace
