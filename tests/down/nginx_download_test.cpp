// NN_Down_nn against nginx, an independent HTTPS server, on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "down/down_api.h"
#include "tests/down/nginx_server.h"
#include "tests/down/progress_window.h"
#include "tests/support/log_capture.h"
#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Builds the options for an NginxServer that serves `root` with the certificate pair named `cert`
// from the test certificate folder. For example, "server" gives server.pem and server.key. `extra`
// is pasted into the server block, as the range and redirect tests do.
downtest::NginxOptions Serve(const fs::path& root, const std::string& cert = "server", const std::string& extra = "") {
    const fs::path& certs = testsupport::TestCertDir();
    return {root, certs / (cert + ".pem"), certs / (cert + ".key"), extra};
}

// Each test gets two fresh folders. `www` is what nginx serves at "/", and `target` is the folder
// NN_Down_nn writes into.
class NginxDownload : public ::testing::Test {
protected:
    testsupport::TempDir www;
    testsupport::TempDir target;

    // Writes `size` bytes of PatternBytes(size, seed) to www/name, creating any parent folders,
    // and returns those bytes so the test can compare the download byte for byte.
    std::string Put(const std::string& name, std::size_t size, unsigned seed = 1) {
        std::string bytes = PatternBytes(size, seed);
        fs::create_directories((www / name).parent_path());
        WriteFile(www / name, bytes);
        return bytes;
    }
    // Final is where a finished download must appear. Temp is the partial file the tests expect
    // beside it, the same name plus ".kv!".
    fs::path Final(const std::string& name) const { return target / name; }
    fs::path Temp(const std::string& name) const { return target / (name + ".kv!"); }
};

TEST_F(NginxDownload, FetchesSeveralFilesAtOnceByteForByte) {
    // 3 MiB + 17 bytes, so the archive length is not a round number and spans many progress
    // reports.
    const std::string archive = Put("en_my/morvane.7z", 3 * 1024 * 1024 + 17, 1);
    const std::string art = Put("en_my/art.vpk", 1024 * 1024, 2);
    const std::string list = Put("en_my/checkdownloadlist.dat", 10, 3);
    downtest::NginxServer server(Serve(www.path()));
    downtest::ProgressWindow window;
    // Every URL line ends in "\r\n", including the last; every call in these tests passes its list
    // this way.
    const std::string urls = server.Url("/en_my/morvane.7z") + "\r\n" + server.Url("/en_my/art.vpk") + "\r\n" +
                             server.Url("/en_my/checkdownloadlist.dat") + "\r\n";
    // A return of 1 means every line succeeded. ASSERT stops the test here, because the checks
    // below read the files.
    ASSERT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), window.handle(), 1, 500), 1);
    EXPECT_EQ(ReadFile(Final("morvane.7z")), archive);
    EXPECT_EQ(ReadFile(Final("art.vpk")), art);
    EXPECT_EQ(ReadFile(Final("checkdownloadlist.dat")), list);
    for (const char* name : {"morvane.7z", "art.vpk", "checkdownloadlist.dat"}) {
        EXPECT_FALSE(fs::exists(Temp(name))) << name;
        // Exactly one GET per file: no retry and no second fetch of a finished file.
        EXPECT_EQ(server.Gets(std::string("/en_my/") + name), 1) << name;
    }
    // Every file reported rising byte counts up to its length, with its kind.
    auto reports = window.Reports();
    // Expected kind per file name. Reports are keyed by final path, so each name is looked up
    // through Final.
    const std::pair<const char*, int> kinds[] = {{"morvane.7z", 1}, {"art.vpk", 2}, {"checkdownloadlist.dat", 0}};
    for (const auto& [name, kind] : kinds) {
        const auto& r = reports[Final(name).string()];
        ASSERT_FALSE(r.bytes.empty()) << name;
        EXPECT_EQ(r.kind, kind) << name;
        // allRunning also requires every report to carry this window's own handle (see
        // ProgressWindow::OnMessage).
        EXPECT_TRUE(r.allRunning) << name;
        EXPECT_TRUE(std::is_sorted(r.bytes.begin(), r.bytes.end())) << name;
        // The last report must equal the file's size on disk, and remoteLength the same value as a
        // double.
        EXPECT_EQ(r.bytes.back(), static_cast<std::int64_t>(fs::file_size(Final(name)))) << name;
        EXPECT_EQ(r.remoteLength, static_cast<double>(fs::file_size(Final(name)))) << name;
    }
    const auto& archiveBytes = reports[Final("morvane.7z").string()].bytes;
    // First below last: the archive reported progress during its transfer, not only once at the
    // end.
    EXPECT_LT(archiveBytes.front(), archiveBytes.back());
    // Nothing but progress messages reached the window.
    EXPECT_EQ(window.OtherMessages(), 0);
}

// A final file that already has the server's length counts as done. Gets counts only GET lines, so
// a length query by another method does not break this test.
TEST_F(NginxDownload, AFinalFileOfTheRightSizeIsNotFetchedAgain) {
    const std::string data = Put("data.vpk", 200000);
    downtest::NginxServer server(Serve(www.path()));
    WriteFile(Final("data.vpk"), data);
    const std::string urls = server.Url("/data.vpk") + "\r\n";
    EXPECT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 2, 500), 1);
    EXPECT_EQ(server.Gets("/data.vpk"), 0);
    EXPECT_EQ(ReadFile(Final("data.vpk")), data);
    EXPECT_FALSE(fs::exists(Temp("data.vpk")));
}

TEST_F(NginxDownload, AFinalFileOfAnotherSizeIsDeletedAndFetched) {
    const std::string data = Put("data.vpk", 200000);
    downtest::NginxServer server(Serve(www.path()));
    // 1005 bytes against the server's 200000, so the length check fails and the file is downloaded
    // again from scratch.
    WriteFile(Final("data.vpk"), data.substr(0, 1000) + "stale");
    const std::string urls = server.Url("/data.vpk") + "\r\n";
    EXPECT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 2, 500), 1);
    EXPECT_EQ(server.Gets("/data.vpk"), 1);
    EXPECT_EQ(ReadFile(Final("data.vpk")), data);
}

// The temporary file holds the first 654321 bytes. The engine must ask for "bytes=654321-" and
// nginx must answer 206 with the rest.
TEST_F(NginxDownload, APartialTemporaryFileIsResumedFromItsLength) {
    const std::string data = Put("morvane.7z", 1500000);
    downtest::NginxServer server(Serve(www.path()));
    WriteFile(Temp("morvane.7z"), data.substr(0, 654321));
    downtest::ProgressWindow window;
    const std::string urls = server.Url("/morvane.7z") + "\r\n";
    ASSERT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), window.handle(), 1, 500), 1);
    auto requests = server.Requests("/morvane.7z");
    ASSERT_EQ(server.Gets("/morvane.7z"), 1);
    EXPECT_EQ(requests.back().range, "bytes=654321-");
    EXPECT_EQ(requests.back().status, 206);
    EXPECT_EQ(ReadFile(Final("morvane.7z")), data);
    // The byte count starts at the resume offset.
    auto bytes = window.Reports()[Final("morvane.7z").string()].bytes;
    ASSERT_FALSE(bytes.empty());
    // The first report is already at least 654321: the count includes the bytes that were on disk
    // before the call.
    EXPECT_GE(bytes.front(), 654321);
}

// The temporary file is 150000 bytes but the server has only 100000. The test expects a single GET
// with no Range header, so the file starts over.
TEST_F(NginxDownload, ATemporaryFileLongerThanTheServersIsFetchedAnew) {
    const std::string data = Put("art.vpk", 100000);
    downtest::NginxServer server(Serve(www.path()));
    WriteFile(Temp("art.vpk"), PatternBytes(150000, 9));
    const std::string urls = server.Url("/art.vpk") + "\r\n";
    ASSERT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 2, 500), 1);
    EXPECT_EQ(ReadFile(Final("art.vpk")), data);
    auto requests = server.Requests("/art.vpk");
    ASSERT_EQ(server.Gets("/art.vpk"), 1);
    EXPECT_EQ(requests.back().range, "");
}

TEST_F(NginxDownload, AServerIgnoringTheRangeDoesNotCorruptTheFile) {
    const std::string data = Put("norange/morvane.7z", 800000);
    // "max_ranges 0" makes nginx ignore Range headers for /norange/ and send the whole file.
    downtest::NginxServer server(Serve(www.path(), "server", "location /norange/ { max_ranges 0; }"));
    // The partial file differs from the server's start: appending the whole body would show.
    WriteFile(Temp("morvane.7z"), std::string(300000, 'Z'));
    const std::string urls = server.Url("/norange/morvane.7z") + "\r\n";
    ASSERT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 1, 500), 1);
    EXPECT_EQ(ReadFile(Final("morvane.7z")), data);
    auto requests = server.Requests("/norange/morvane.7z");
    // Two GETs are expected: the ranged attempt from the partial file's length, then a full
    // request without Range. So requests[size - 2] is the ranged one.
    ASSERT_EQ(server.Gets("/norange/morvane.7z"), 2);
    EXPECT_EQ(requests[requests.size() - 2].range, "bytes=300000-");
    EXPECT_EQ(requests.back().range, "");
}

// A zero-length file must still leave an empty final file and no temporary file.
TEST_F(NginxDownload, AFileOfLengthZeroCompletes) {
    Put("empty.dat", 0);
    downtest::NginxServer server(Serve(www.path()));
    const std::string urls = server.Url("/empty.dat") + "\r\n";
    ASSERT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 3, 500), 1);
    ASSERT_TRUE(fs::exists(Final("empty.dat")));
    EXPECT_EQ(fs::file_size(Final("empty.dat")), 0u);
    EXPECT_FALSE(fs::exists(Temp("empty.dat")));
}

// One good line and one 404 line. The call returns 0, but the good file is still complete, and
// nothing of the 404 answer is kept under the missing name.
TEST_F(NginxDownload, AMissingFileFailsAndItsErrorPageIsNotKept) {
    const std::string data = Put("art.vpk", 5000);
    downtest::NginxServer server(Serve(www.path()));
    const std::string urls = server.Url("/art.vpk") + "\r\n" + server.Url("/missing.vpk") + "\r\n";
    EXPECT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 3, 500), 0);
    EXPECT_EQ(ReadFile(Final("art.vpk")), data);
    EXPECT_FALSE(fs::exists(Final("missing.vpk")));
    EXPECT_FALSE(fs::exists(Temp("missing.vpk")));  // it got no byte
}

TEST_F(NginxDownload, LinesBeforeARefusedLineAreFetchedButTheCallFails) {
    const std::string data = Put("art.vpk", 5000);
    downtest::NginxServer server(Serve(www.path()));
    testsupport::LogCapture log;
    // The middle line "/" has no file name. The engine logs "input szUrl error" once and fails the
    // call. The line before it is still fetched, and "/x" after it is never requested.
    const std::string urls = server.Url("/art.vpk") + "\r\n" + server.Url("/") + "\r\n" + server.Url("/x") + "\r\n";
    EXPECT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 3, 500), 0);
    EXPECT_EQ(log.Count("input szUrl error\n"), 1);
    EXPECT_EQ(ReadFile(Final("art.vpk")), data);
    EXPECT_EQ(server.Gets("/x"), 0);
}

// A second nginx on the same root answers 302 to the first server's port, once with an https URL
// and once with an http URL. The http case runs first, so data.vpk must still be absent before the
// https case fetches it.
TEST_F(NginxDownload, RedirectsAreFollowedOnlyToHttps) {
    const std::string data = Put("real/data.vpk", 70000);
    downtest::NginxServer server(Serve(www.path()));
    const std::string port = std::to_string(server.port());
    downtest::NginxServer redirector(Serve(www.path(), "server",
                                           "location = /tohttps/data.vpk { return 302 https://127.0.0.1:" + port +
                                               "/real/data.vpk; }\n"
                                               "location = /tohttp/data.vpk { return 302 http://127.0.0.1:" +
                                               port + "/real/data.vpk; }"));
    const std::string toHttp = redirector.Url("/tohttp/data.vpk") + "\r\n";
    EXPECT_EQ(NN_Down_nn(toHttp.c_str(), target.str().c_str(), nullptr, 4, 500), 0);
    EXPECT_FALSE(fs::exists(Final("data.vpk")));
    // No GET of /real/data.vpk reached the target server: the http redirect was not followed to
    // the file.
    EXPECT_EQ(server.Gets("/real/data.vpk"), 0);
    const std::string toHttps = redirector.Url("/tohttps/data.vpk") + "\r\n";
    EXPECT_EQ(NN_Down_nn(toHttps.c_str(), target.str().c_str(), nullptr, 4, 500), 1);
    EXPECT_EQ(ReadFile(Final("data.vpk")), data);
}


// For each bad certificate the call fails, no GET reaches nginx and no final file appears. A
// temporary file may exist, but it must hold no bytes.
TEST_F(NginxDownload, ABadCertificateFailsTheTransferAndWritesNoFinalFile) {
    Put("data.vpk", 4096);
    for (const char* cert : {"untrusted", "expired", "wronghost"}) {
        downtest::NginxServer server(Serve(www.path(), cert));
        const std::string urls = server.Url("/data.vpk") + "\r\n";
        EXPECT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 5, 500), 0) << cert;
        EXPECT_FALSE(fs::exists(Final("data.vpk"))) << cert;
        EXPECT_EQ(server.Gets("/data.vpk"), 0) << cert;
        if (fs::exists(Temp("data.vpk"))) {
            EXPECT_EQ(fs::file_size(Temp("data.vpk")), 0u) << cert;
        }
    }
}

// Both files are sparse, with data written at offset 2 GiB. The server's file is 2 GiB + 1 MiB and
// the temporary one is 2 GiB + 512 KiB. The expected range start is 2147483648 + 524288 =
// 2148007936, which does not fit a signed 32-bit integer.
TEST_F(NginxDownload, AResumeOffsetBeyond2GiBIsReadWhole) {
    // Sparse files: the server's is 2 GiB of holes and 1 MiB of data; ours holds the first half MiB.
    const std::int64_t hole = 2LL * 1024 * 1024 * 1024;
    const std::string tail = PatternBytes(1 << 20, 5);
    // Writes `dataBytes` of `tail` at offset `hole`, leaving everything before it as a hole. A
    // failed ASSERT in here returns from the lambda only, not from the test.
    auto sparse = [&](const fs::path& file, std::size_t dataBytes) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, tail.data(), dataBytes, hole), static_cast<ssize_t>(dataBytes));
        ::close(fd);
    };
    sparse(www / "morvane.7z", tail.size());
    sparse(Temp("morvane.7z"), tail.size() / 2);
    downtest::NginxServer server(Serve(www.path()));
    const std::string urls = server.Url("/morvane.7z") + "\r\n";
    ASSERT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 1, 500), 1);
    auto requests = server.Requests("/morvane.7z");
    ASSERT_EQ(server.Gets("/morvane.7z"), 1);
    EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(hole + (1 << 19)) + "-");
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(Final("morvane.7z"))), hole + (1 << 20));
    // Only the 1 MiB region after the hole is read back and compared; the hole itself is checked
    // only through the file size.
    std::string got(tail.size(), '\0');
    int fd = ::open(Final("morvane.7z").c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, got.data(), got.size(), hole), static_cast<ssize_t>(got.size()));
    ::close(fd);
    EXPECT_EQ(got, tail);
}

TEST_F(NginxDownload, TextFetchAndSizeQuery) {
    // Put creates the file and WriteFile then replaces its content with the six bytes "1.0.37".
    Put("version.dat", 0);
    WriteFile(www / "version.dat", "1.0.37");
    Put("art.vpk", 123457);
    downtest::NginxServer server(Serve(www.path()));
    std::string text = "untouched";
    // HttpsGetText returns 1 with the body. On a missing file it returns -1 and leaves the string
    // untouched.
    EXPECT_EQ(down::HttpsGetText(server.Url("/version.dat"), &text), 1);
    EXPECT_EQ(text, "1.0.37");
    text = "untouched";
    EXPECT_EQ(down::HttpsGetText(server.Url("/nothing.dat"), &text), -1);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(down::HttpsRemoteSize(server.Url("/art.vpk")), 123457.0);
    EXPECT_EQ(down::HttpsRemoteSize(server.Url("/nothing.vpk")), -1.0);
    // RemoteSize sums the lengths of a URL list: 123457 + 6 = 123463.
    EXPECT_EQ(down::RemoteSize(server.Url("/art.vpk") + "\r\n" + server.Url("/version.dat"), nullptr), 123457 + 6);
}

}  // namespace
