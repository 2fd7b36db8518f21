// Files over HTTPS and HTTP: whole, in ranges, by HEAD, resumed, and never from outside the root.
#include <gtest/gtest.h>

#include "tests/publisher/shared_publisher.h"

using publishertest::kArchivePath;
using publishertest::kSecret;
using publishertest::SharedPublisher;

namespace {

class Serving : public SharedPublisher {
protected:
    std::vector<std::string> BothUrls(const std::string& path) {
        return {server().httpsUrl(path), server().httpUrl(path)};
    }
};

}  // namespace

TEST_F(Serving, GetsTheWholeFileWithItsLength) {
    for (const auto& url : BothUrls(kArchivePath)) {
        SCOPED_TRACE(url);
        const auto got = Curl({url});
        ASSERT_EQ(got.exitCode, 0) << got.error;
        EXPECT_EQ(got.Status(), 200);
        EXPECT_EQ(got.Header("Content-Length"), std::to_string(tree().archive.size()));
        EXPECT_EQ(got.Header("Accept-Ranges"), "bytes");
        EXPECT_FALSE(got.HasHeader("Content-Range"));
        EXPECT_TRUE(got.body == tree().archive);
    }
}

TEST_F(Serving, AnswersSingleRanges) {
    const std::string& file = tree().archive;
    const std::uint64_t size = file.size();
    const std::string total = "/" + std::to_string(size);
    struct Case {
        std::string range;
        int status;
        std::string contentRange;
        std::uint64_t first;
        std::uint64_t length;
    };
    const Case cases[] = {
        {"bytes=10-19", 206, "bytes 10-19" + total, 10, 10},
        {"bytes=0-0", 206, "bytes 0-0" + total, 0, 1},
        {"bytes=1000000-", 206, "bytes 1000000-" + std::to_string(size - 1) + total, 1000000, size - 1000000},
        {"bytes=-100", 206, "bytes " + std::to_string(size - 100) + "-" + std::to_string(size - 1) + total, size - 100,
         100},
        {"bytes=5-99999999", 206, "bytes 5-" + std::to_string(size - 1) + total, 5, size - 5},
        {"bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size), 0, 0},
        {"bytes=-0", 416, "bytes */" + std::to_string(size), 0, 0},
        {"bytes=0-1,5-6", 200, "", 0, size},
    };
    for (const auto& url : BothUrls(kArchivePath)) {
        for (const auto& c : cases) {
            SCOPED_TRACE(url + " " + c.range);
            const auto got = Curl({"-H", "Range: " + c.range, url});
            ASSERT_EQ(got.exitCode, 0) << got.error;
            EXPECT_EQ(got.Status(), c.status);
            EXPECT_EQ(got.Header("Content-Range"), c.contentRange);
            EXPECT_EQ(got.Header("Content-Length"), std::to_string(c.length));
            EXPECT_TRUE(got.body == file.substr(c.first, c.length)) << "body of " << got.body.size() << " bytes";
        }
    }
}

TEST_F(Serving, HeadGivesTheLengthAndNoBody) {
    struct Case {
        std::string path;
        std::size_t length;
    };
    const Case cases[] = {{kArchivePath, tree().archive.size()}, {"/empty.bin", 0}};
    for (const auto& c : cases) {
        for (const auto& url : BothUrls(c.path)) {
            SCOPED_TRACE(url);
            const auto got = Curl({"-I", url});
            ASSERT_EQ(got.exitCode, 0) << got.error;
            EXPECT_EQ(got.Status(), 200);
            EXPECT_EQ(got.Header("Content-Length"), std::to_string(c.length));
            EXPECT_EQ(got.Header("Accept-Ranges"), "bytes");
            EXPECT_EQ(got.body, got.headers);  // curl -I writes the head only: no body came
        }
    }
}

TEST_F(Serving, ResumedDownloadIsByteIdentical) {
    for (const auto& url : BothUrls(kArchivePath)) {
        SCOPED_TRACE(url);
        const auto target = Work("morvane.7z");
        const std::size_t had = 300001;
        testsupport::WriteFile(target, tree().archive.substr(0, had));
        const auto got = Curl({"-C", "-", "-o", target.string(), url});
        ASSERT_EQ(got.exitCode, 0) << got.error;
        EXPECT_EQ(got.Status(), 206);
        EXPECT_EQ(server().LastRange(kArchivePath), "bytes=" + std::to_string(had) + "-");
        EXPECT_TRUE(testsupport::ReadFile(target) == tree().archive);
    }
}

TEST_F(Serving, ServesOffsetsBeyondFourGigabytesFromDisk) {
    // Sparse, so it costs no disk; reading all of it into memory would be noticed.
    const auto big = tree().root / "big.bin";
    testsupport::WriteFile(big, "");
    std::filesystem::resize_file(big, 6ull << 30);
    const auto got = Curl({"-H", "Range: bytes=5368709120-5368709129", server().httpsUrl("/big.bin")});
    std::filesystem::remove(big);
    ASSERT_EQ(got.exitCode, 0) << got.error;
    EXPECT_EQ(got.Status(), 206);
    EXPECT_EQ(got.Header("Content-Range"), "bytes 5368709120-5368709129/6442450944");
    EXPECT_EQ(got.body, std::string(10, '\0'));
}

TEST_F(Serving, EmptyFileHasZeroLength) {
    const auto got = Curl({server().httpsUrl("/empty.bin")});
    ASSERT_EQ(got.exitCode, 0) << got.error;
    EXPECT_EQ(got.Status(), 200);
    EXPECT_EQ(got.Header("Content-Length"), "0");
    EXPECT_TRUE(got.body.empty());
}

TEST_F(Serving, NeverServesOutsideTheRoot) {
    struct Case {
        std::string path;
        int status;
    };
    const Case cases[] = {
        {"/../secret.txt", 403},
        {"/en_my/../../secret.txt", 403},
        {"/%2e%2e/secret.txt", 403},
        {"/en_my/%2E%2E/%2E%2E/secret.txt", 403},
        {"/escape", 403},
        {"/missing.bin", 404},
        {"/en_my", 404},
    };
    for (const auto& c : cases) {
        for (const auto& url : BothUrls(c.path)) {
            SCOPED_TRACE(url);
            const auto got = Curl({"--path-as-is", url});
            ASSERT_EQ(got.exitCode, 0) << got.error;
            EXPECT_EQ(got.Status(), c.status);
            EXPECT_EQ(got.body.find(kSecret), std::string::npos);
        }
    }
}
