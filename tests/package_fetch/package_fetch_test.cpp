// The package list and package fetches against the publisher simulator (real HTTPS on loopback).
#include "workflow/package_fetch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/message_target.h"
#include "tests/support/publisher_process.h"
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
        for (const char* folder : {"short", "noarchive", "twice", "next"}) fs::create_directories(site_ / folder);
        WriteFile(site_ / "1/morvane.7z", PatternBytes(300000, 1));
        WriteFile(site_ / "2/art.vpk", PatternBytes(200000, 2));
        WriteFile(site_ / "2/data.vpk", PatternBytes(100000, 3));
        std::ostringstream list;
        list << "\\1\n" << Line("morvane.7z", 1) << "\\2\n" << Line("art.vpk", 2) << Line("data.vpk", 2);
        WriteFile(site_ / "list/checkdownloadlist.dat", list.str());
        WriteFile(site_ / "short/checkdownloadlist.dat", Line("morvane.7z", 1) + Line("art.vpk", 2));
        WriteFile(site_ / "noarchive/checkdownloadlist.dat",
                  "\\2\n" + Line("art.vpk", 2) + Line("data.vpk", 2) + Line("art.vpk", 2));
        WriteFile(site_ / "twice/checkdownloadlist.dat",
                  "\\1\n" + Line("morvane.7z", 1) + "\\2\n" + Line("art.vpk", 2) + Line("data.vpk", 2) + Line("art.vpk", 2));
        // The next version's list: the same length, another archive digest.
        std::string next = list.str();
        std::size_t at = next.find("] [", next.find("morvane.7z [")) + 3;
        at = next.find("] [", at) + 3;  // the digest field
        next[at] = next[at] == '1' ? '2' : '1';
        WriteFile(site_ / "next/checkdownloadlist.dat", next);
        server_ = std::make_unique<testsupport::PublisherProcess>(testsupport::PublisherOptions{site_, {}, "server", {}});
        base_ = server_->httpsUrl("/");
        fs::create_directories(download_);
    }

    std::string Line(const std::string& name, int folder) {
        fs::path file = site_ / std::to_string(folder) / name;
        std::ostringstream line;
        line << " " << name << " [x] [" << fs::file_size(file) << "] [" << std::hex << verify::FileDigest(file.string())
             << std::dec << "] [" << folder << "]\n";
        return line.str();
    }

    workflow::ListOutcome FetchList(const std::string& folder) {
        return workflow::FetchPackageList(list_, server_->httpsUrl("/" + folder + "/checkdownloadlist.dat") + "\r\n",
                                          download_.string());
    }

    testsupport::QuietDebug quiet_;
    testsupport::TempDir dir_;
    fs::path site_ = dir_ / "site";
    fs::path download_ = dir_ / "game/tmp_download";
    std::unique_ptr<testsupport::PublisherProcess> server_;
    std::string base_;
    workflow::PackageSet list_;
    // Progress is sent from the transfer threads while the test thread waits in the fetch.
    platform::CallbackTarget window_{[](void*, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; },
                                     nullptr};
};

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
    EXPECT_EQ(workflow::FetchArchive(list_, download_.string(), base_, &window_, 1, &path, &verified), 1);
    EXPECT_EQ(path, (download_ / "morvane.7z").string());
    EXPECT_EQ(verified, 300000.0);
    EXPECT_EQ(server_->RequestCount("/1/morvane.7z"), 0);
    // Same size, other bytes: deleted first, then fetched whole.
    verified = 0;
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
    EXPECT_EQ(workflow::FetchDataPackages(list_, "", base_, &window_, 0, &art, &data, &verifiedArt, &verifiedData), -1);
    EXPECT_EQ(workflow::FetchDataPackages(list_, folder, "", &window_, 0, &art, &data, &verifiedArt, &verifiedData), -1);
    EXPECT_EQ(workflow::FetchDataPackages(list_, folder, base_, nullptr, 0, &art, &data, &verifiedArt, &verifiedData), -1);

    EXPECT_EQ(workflow::FetchDataPackages(list_, folder, base_, &window_, 0, &art, &data, &verifiedArt, &verifiedData), 1);
    EXPECT_EQ(ReadFile(art), ReadFile(site_ / "2/art.vpk"));
    EXPECT_EQ(ReadFile(data), ReadFile(site_ / "2/data.vpk"));
    EXPECT_EQ(server_->RequestCount("/2/art.vpk"), 1);

    // Both complete on disk now: nothing is downloaded.
    EXPECT_EQ(workflow::FetchDataPackages(list_, folder, base_, &window_, 0, &art, &data, &verifiedArt, &verifiedData), 2);
    EXPECT_EQ(server_->RequestCount("/2/art.vpk"), 1);
    EXPECT_EQ(server_->RequestCount("/2/data.vpk"), 1);
}

}  // namespace
