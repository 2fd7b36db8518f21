// Why a download call failed, as the engine records it for its caller, against real servers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "down/down_api.h"
#include "down/net/http_client.h"
#include "tests/support/loopback_port.h"
#include "tests/support/no_network.h"
#include "tests/support/publisher_process.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using down::TransferFailure;

// Turning each failure into text lets EXPECT_STREQ show both reasons in words on a mismatch; "?"
// covers a value outside the enumeration, which the int casts below could produce.
const char* Name(TransferFailure failure) {
    switch (failure) {
        case TransferFailure::kNone: return "none";
        case TransferFailure::kNameNotFound: return "name not found";
        case TransferFailure::kRefused: return "refused";
        case TransferFailure::kUnreachable: return "unreachable";
        case TransferFailure::kCertificate: return "certificate";
        case TransferFailure::kNotFound: return "not found";
        case TransferFailure::kServerError: return "server error";
        case TransferFailure::kDiskFull: return "disk full";
        case TransferFailure::kDamaged: return "damaged";
        case TransferFailure::kWrongSize: return "wrong size";
        case TransferFailure::kReadOnlyDisk: return "read-only disk";
        case TransferFailure::kNoPermission: return "no permission";
        case TransferFailure::kNameTooLong: return "name too long";
        case TransferFailure::kDiskError: return "disk error";
        case TransferFailure::kOther: return "other";
    }
    return "?";
}

struct Call {
    std::string urls;
    fs::path folder;
    // These start values must be overwritten by the call: -1 is neither result any row expects,
    // and kOther is no row's expected reason.
    std::int32_t result = -1;
    TransferFailure failure = TransferFailure::kOther;
};

// Every call at the same time, each on its own thread: none may see another's reason.
void RunTogether(std::vector<Call>& calls) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Each thread holds a reference to its own element of calls, which is not resized while
        // the threads run; each call gets a distinct id, counting up from 40.
        threads.emplace_back([&call = calls[i], id = static_cast<std::int32_t>(40 + i)] {
            call.result = down::DownloadFiles(call.urls.c_str(), call.folder.c_str(), nullptr, id, 0, &call.failure);
        });
    }
    // All threads are joined before the caller reads any result.
    for (std::thread& t : threads) t.join();
}

TEST(FailureReason, EachCallRecordsWhyItsTransferFailed) {
    testsupport::TempDir root;
    testsupport::WriteFile(root / "art.vpk", testsupport::PatternBytes(300000, 5));
    testsupport::WriteFile(root / "data.vpk", testsupport::PatternBytes(200000, 6));
    // This publisher serves art.vpk but answers /data.vpk with 404; the second one presents the
    // untrusted certificate.
    testsupport::PublisherOptions good{root.path(), {"/data.vpk=404"}, "server", {}};
    testsupport::PublisherProcess trusted(good);
    testsupport::PublisherOptions bad{root.path(), {}, "untrusted", {}};
    testsupport::PublisherProcess untrusted(bad);
    // Nothing listens on this free port, so a connection to it is refused.
    const std::string closed = "https://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());

    struct Row {
        const char* what;
        std::string urls;
        std::int32_t result;
        TransferFailure failure;
    };
    // Each row's URLs are a CRLF-terminated list; the expected result is 1 when the files are
    // delivered and 0 when the call fails.
    const std::vector<Row> rows = {
        {"delivered", trusted.httpsUrl("/art.vpk") + "\r\n", 1, TransferFailure::kNone},
        {"untrusted certificate", untrusted.httpsUrl("/art.vpk") + "\r\n", 0, TransferFailure::kCertificate},
        {"closed port", closed + "/art.vpk\r\n", 0, TransferFailure::kRefused},
        {"404", trusted.httpsUrl("/data.vpk") + "\r\n", 0, TransferFailure::kNotFound},
        // The first file of the list that failed gives the reason, the good one beside it none.
        {"404 beside a good file", trusted.httpsUrl("/art.vpk") + "\r\n" + trusted.httpsUrl("/data.vpk") + "\r\n", 0,
         TransferFailure::kNotFound},
    };
    // Each row gets its own folder, so the concurrent downloads never write to the same target.
    std::vector<testsupport::TempDir> folders(rows.size());
    std::vector<Call> calls(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        calls[i].urls = rows[i].urls;
        calls[i].folder = folders[i].path();
    }
    RunTogether(calls);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(calls[i].result, rows[i].result) << rows[i].what;
        EXPECT_STREQ(Name(calls[i].failure), Name(rows[i].failure)) << rows[i].what;
    }
}

// A name that does not resolve, looked up where no resolver can be reached: the engine's
// download and both small fetches say so, and tell it from a closed port.
TEST(FailureReason, ANameThatDoesNotResolveIsToldApart) {
    testsupport::TempDir folder;
    std::string why;
    // The lambda returns the failure as an int, or 100 if the download unexpectedly succeeded.
    const std::optional<int> download = testsupport::RunWithoutNetwork(
        [&] {
            TransferFailure failure = TransferFailure::kOther;
            const std::int32_t result = down::DownloadFiles("https://no-such-host.invalid/art.vpk\r\n",
                                                            folder.path().c_str(), nullptr, 48, 0, &failure);
            return result == 0 ? static_cast<int>(failure) : 100;
        },
        std::chrono::seconds(30), &why);
    // Only the first run may skip; once the environment has allowed one such run, the later ones
    // are asserted to work.
    if (!download) GTEST_SKIP() << why;
    EXPECT_STREQ(Name(static_cast<TransferFailure>(*download)), "name not found");

    const std::optional<int> text = testsupport::RunWithoutNetwork(
        [] {
            std::string got = "untouched";
            TransferFailure failure = TransferFailure::kOther;
            // HttpsGetText must return -1 and leave got untouched; if either does not hold, the
            // lambda returns 100.
            return down::HttpsGetText("https://no-such-host.invalid/version.dat", &got, &failure) == -1 &&
                           got == "untouched"
                       ? static_cast<int>(failure)
                       : 100;
        },
        std::chrono::seconds(30), &why);
    ASSERT_TRUE(text.has_value()) << why;
    EXPECT_STREQ(Name(static_cast<TransferFailure>(*text)), "name not found");

    const std::optional<int> plain = testsupport::RunWithoutNetwork(
        [] {
            char buffer[16];
            std::size_t length = 0;
            // HttpFetchText returns a TextFetch outcome, and TextFetchFailure maps it onto the
            // same TransferFailure values the engine uses.
            return static_cast<int>(down::net::TextFetchFailure(
                down::net::HttpFetchText("http://no-such-host.invalid/version.dat", buffer, sizeof buffer, &length)));
        },
        std::chrono::seconds(30), &why);
    ASSERT_TRUE(plain.has_value()) << why;
    EXPECT_STREQ(Name(static_cast<TransferFailure>(*plain)), "name not found");
}

// The small fetches over a closed port: refused, not merely unreachable.
TEST(FailureReason, TheSmallFetchesTellARefusedConnection) {
    const int port = testsupport::FreeLoopbackPort();
    std::string text = "untouched";
    TransferFailure failure = TransferFailure::kOther;
    // On a closed port the HTTPS fetch must leave text unchanged and report refused rather than
    // unreachable.
    EXPECT_EQ(down::HttpsGetText("https://127.0.0.1:" + std::to_string(port) + "/version.dat", &text, &failure), -1);
    EXPECT_EQ(text, "untouched");
    EXPECT_STREQ(Name(failure), "refused");
    char buffer[16];
    std::size_t length = 0;
    const down::net::TextFetch plain = down::net::HttpFetchText(
        "http://127.0.0.1:" + std::to_string(port) + "/version.dat", buffer, sizeof buffer, &length);
    EXPECT_EQ(plain, down::net::TextFetch::kRefused);
    EXPECT_STREQ(Name(down::net::TextFetchFailure(plain)), "refused");
}

TEST(FailureReason, AFullDiskIsToldApart) {
    testsupport::TempDir root, parent;
    // 4 << 20 is 4194304 bytes of data against a 256 << 10 (262144-byte) tmpfs, so writing must
    // run out of space part-way through.
    testsupport::WriteFile(root / "art.vpk", testsupport::PatternBytes(4 << 20, 7));
    std::string why;
    auto mount = testsupport::ScratchMount::Tmpfs(parent / "small", 256 << 10, &why);
    // The tmpfs mount may not be possible here; the test then skips and gives the reason.
    if (!mount) GTEST_SKIP() << why;
    testsupport::PublisherProcess publisher({root.path(), {}, "server", {}});
    const std::string urls = publisher.httpsUrl("/art.vpk") + "\r\n";
    // failure starts at kNone, so only the call itself can set the disk-full reason.
    TransferFailure failure = TransferFailure::kNone;
    EXPECT_EQ(down::DownloadFiles(urls.c_str(), mount->path().c_str(), nullptr, 47, 0, &failure), 0);
    EXPECT_STREQ(Name(failure), "disk full");
}

}  // namespace
