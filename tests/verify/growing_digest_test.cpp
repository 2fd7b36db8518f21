#include "verify/growing_digest.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/unique_fd.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "verify/file_digest.h"
#include "verify/package_check.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::PatternBytes;
using testsupport::TempDir;

// Three whole digest blocks and a remainder, so the chaining across reads matters.
const std::string kGood = PatternBytes(3 * 65536 + 4321, 7);
const std::string kOther = PatternBytes(kGood.size(), 8);

std::uint32_t DigestOfBytes(const std::string& bytes) {
    TempDir dir;
    testsupport::WriteFile(dir / "x", bytes);
    return verify::FileDigest((dir / "x").string());
}

// A download as the engine makes it: appends to "<name>.kv!" through one descriptor, then
// renames it to the final name.
class Download {
public:
    explicit Download(const fs::path& finalPath) : final_(finalPath), temporary_(finalPath.string() + ".kv!") {
        file_.Reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
    void Append(const std::string& bytes) const {
        ASSERT_EQ(::write(file_.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void Truncate(std::uint64_t size) const { ASSERT_EQ(::ftruncate(file_.Get(), static_cast<off_t>(size)), 0); }
    void Finish() const { fs::rename(temporary_, final_); }

private:
    fs::path final_;
    std::string temporary_;
    platform::UniqueFd file_;
};

struct Follow {
    std::atomic<std::uint64_t> restarts{0};
    std::unique_ptr<verify::GrowingFileDigest> digest;

    Follow(const fs::path& finalPath, std::uint64_t size) {
        digest = verify::GrowingFileDigest::Start({finalPath.string() + ".kv!", finalPath.string()}, size,
                                                  [this] { return restarts.load(); });
    }
    void WaitUntilDigested(std::uint64_t bytes) const {
        ASSERT_TRUE(testsupport::WaitFor([&] { return digest->Digested() >= bytes; }, 10s, 2ms));
    }
};

// The follower digests what it saw; what it vouches for must be what is on disk at the end.
struct GrowCase {
    const char* title;
    // Writes the file, given the follower; the file's final content is what the check must judge.
    std::function<void(Download&, Follow&)> write;
    bool vouched;  // the follower's digest stands for the file
};

const GrowCase kGrowCases[] = {
    {"appended in pieces while followed",
     [](Download& d, Follow& f) {
         d.Append(kGood.substr(0, 100000));
         f.WaitUntilDigested(100000);
         d.Append(kGood.substr(100000));
     },
     true},
    {"started over with other bytes behind the follower, as a restarted download does",
     [](Download& d, Follow& f) {
         d.Append(kGood.substr(0, 150000));
         f.WaitUntilDigested(150000);
         ++f.restarts;
         d.Truncate(0);
         d.Append(kOther.substr(0, 150000));
         d.Append(kGood.substr(150000));
     },
     false},
    {"started over with the same bytes: still read whole",
     [](Download& d, Follow& f) {
         d.Append(kGood.substr(0, 150000));
         f.WaitUntilDigested(150000);
         ++f.restarts;
         d.Truncate(0);
         d.Append(kGood);
     },
     false},
    {"cut shorter under the follower without telling anyone",
     [](Download& d, Follow& f) {
         d.Append(kGood.substr(0, 150000));
         f.WaitUntilDigested(150000);
         d.Truncate(1000);
         ASSERT_TRUE(testsupport::WaitFor([&] { return !f.digest->Following(); }, 10s, 2ms));
         d.Append(kOther.substr(1000, 149000));
         d.Append(kGood.substr(150000));
     },
     false},
};

TEST(GrowingFileDigest, VouchesOnlyForTheBytesOnDisk) {
    for (const GrowCase& c : kGrowCases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const fs::path path = dir / "morvane.7z";
        Follow follow(path, kGood.size());
        ASSERT_NE(follow.digest, nullptr);
        {
            Download download(path);
            c.write(download, follow);
            download.Finish();
        }
        const std::optional<std::uint32_t> digest = follow.digest->DigestOf(path.string(), 10s);
        if (c.vouched) {
            EXPECT_EQ(digest, verify::FileDigest(path.string()));
            EXPECT_EQ(digest, DigestOfBytes(kGood));
        } else {
            EXPECT_EQ(digest, std::nullopt);
        }
        // Whatever the follower saw, the check's verdict is the bytes on disk's.
        const std::string onDisk = testsupport::ReadFile(path);
        const verify::PackageLookup listed = [](const std::string&) {
            return std::optional(verify::ListedPackage{DigestOfBytes(kGood), static_cast<double>(kGood.size())});
        };
        testsupport::LogCapture log;
        EXPECT_EQ(verify::CheckPackageFile("morvane.7z", path.string(), listed, follow.digest.get()), onDisk == kGood);
        EXPECT_EQ(log.Has("check morvane.7z: digested during the download"), c.vouched);
    }
}

TEST(GrowingFileDigest, NeverVouchesForAnotherFileOrAnUnfinishedOne) {
    TempDir dir;
    const fs::path path = dir / "morvane.7z";
    Follow follow(path, kGood.size());
    ASSERT_NE(follow.digest, nullptr);
    {
        Download download(path);
        download.Append(kGood);
        download.Finish();
    }
    ASSERT_EQ(follow.digest->DigestOf(path.string(), 10s), DigestOfBytes(kGood));

    // The same bytes in another file at that name (a copy put in place) are not what it read.
    testsupport::WriteFile(dir / "copy", kGood);
    fs::rename(dir / "copy", path);
    EXPECT_EQ(follow.digest->DigestOf(path.string(), 0ms), std::nullopt);

    // A file shorter than announced never ends: the follower is stopped and vouches for nothing.
    const fs::path shortPath = dir / "art.vpk";
    Follow shortFollow(shortPath, kGood.size() + 1);
    {
        Download download(shortPath);
        download.Append(kGood);
        download.Finish();
    }
    shortFollow.WaitUntilDigested(kGood.size());
    EXPECT_EQ(shortFollow.digest->DigestOf(shortPath.string(), 50ms), std::nullopt);
    shortFollow.digest->Stop();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !shortFollow.digest->Following(); }, 10s, 2ms));
    EXPECT_EQ(shortFollow.digest->DigestOf(shortPath.string(), 0ms), std::nullopt);
}

}  // namespace
