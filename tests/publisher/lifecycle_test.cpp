// Starting and stopping the server program itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "tests/publisher/curl_run.h"
#include "tests/publisher/served_tree.h"
#include "tests/support/loopback_port.h"
#include "tests/support/child_process.h"
#include "tests/support/publisher_process.h"

using testsupport::PublisherBinary;
using testsupport::ReadFile;
using testsupport::StartChild;
using testsupport::WaitChild;

namespace {

// Waits for the ready file; its line, or "" after 20 s.
std::string AwaitReady(const std::filesystem::path& file) {
    for (int i = 0; i < 2000; ++i) {
        const std::string line = ReadFile(file);
        if (!line.empty()) return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// Stopped at the end of the scope unless it was seen to end before.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) testsupport::StopChild(pid_, std::chrono::seconds(5));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        const auto status = WaitChild(pid_, limit);
        if (status) pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

}  // namespace

TEST(Lifecycle, AnnouncesItsPortsOnceAndStopsOnSigterm) {
    publishertest::ServedTree tree;
    const auto ready = tree.dir / "ready";
    const int httpsPort = testsupport::FreeLoopbackPort();
    const int httpPort = testsupport::FreeLoopbackPort();
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    Child child(StartChild({PublisherBinary(), "serve", "--root", tree.root.string(), "--cert-dir",
                            testsupport::TestCertDir().string(), "--https-port", std::to_string(httpsPort),
                            "--http-port", std::to_string(httpPort), "--ready-file", ready.string()},
                           -1, output[1]));
    close(output[1]);
    const std::string expected = "https=" + std::to_string(httpsPort) + " http=" + std::to_string(httpPort) + "\n";
    EXPECT_EQ(AwaitReady(ready), expected);

    const auto got = publishertest::RunCurl({"--cacert", testsupport::TestCaFile().string(),
                                             "https://127.0.0.1:" + std::to_string(httpsPort) + "/other.bin"},
                                            tree.dir.path());
    EXPECT_TRUE(got.body == tree.other) << got.error;

    kill(child.pid(), SIGTERM);
    EXPECT_EQ(child.Wait(std::chrono::seconds(5)), 0);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
    close(output[0]);
    EXPECT_EQ(printed, expected);
}

TEST(Lifecycle, StopsInTimeWhileAClientStopsReading) {
    publishertest::ServedTree tree;
    const auto big = tree.root / "big.bin";
    testsupport::WriteFile(big, "");
    std::filesystem::resize_file(big, 6ull << 30);  // sparse: more than any socket buffer holds
    const auto ready = tree.dir / "ready";
    Child child(StartChild({PublisherBinary(), "serve", "--root", tree.root.string(), "--cert-dir",
                            testsupport::TestCertDir().string(), "--ready-file", ready.string()}));
    const std::string line = AwaitReady(ready);
    int httpsPort = 0, httpPort = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "https=%d http=%d", &httpsPort, &httpPort), 2) << line;

    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(httpPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the server's writes now block

    const auto start = std::chrono::steady_clock::now();
    kill(child.pid(), SIGTERM);
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    close(client);
}

TEST(Lifecycle, StopsWhenItsStarterGoesAway) {
    publishertest::ServedTree tree;
    const auto ready = tree.dir / "ready";
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    Child child(StartChild({PublisherBinary(), "serve", "--root", tree.root.string(), "--cert-dir",
                            testsupport::TestCertDir().string(), "--ready-file", ready.string(), "--stop-at-input-end"},
                           input[0]));
    close(input[0]);
    ASSERT_FALSE(AwaitReady(ready).empty());
    EXPECT_FALSE(child.Wait(std::chrono::milliseconds(300)).has_value());  // still serving
    close(input[1]);
    EXPECT_EQ(child.Wait(std::chrono::seconds(5)), 0);
}

TEST(Lifecycle, MakesItsOwnCertificatesWhenGivenNone) {
    publishertest::ServedTree tree;
    const auto ready = tree.dir / "ready";
    Child child(StartChild({PublisherBinary(), "serve", "--root", tree.root.string(), "--ready-file", ready.string()}));
    const std::string line = AwaitReady(ready);
    int httpsPort = 0, httpPort = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "https=%d http=%d", &httpsPort, &httpPort), 2) << line;
    // Its CA is its own: the test CA must not vouch for it, but the connection itself works.
    const std::string url = "https://127.0.0.1:" + std::to_string(httpsPort) + "/other.bin";
    EXPECT_EQ(publishertest::RunCurl({"--cacert", testsupport::TestCaFile().string(), url}, tree.dir.path()).exitCode,
              60);
    EXPECT_TRUE(publishertest::RunCurl({"--insecure", url}, tree.dir.path()).body == tree.other);
}
