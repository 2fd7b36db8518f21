/*
 * Checks the URL helpers against tables of cases. JudgeProtocol must tell a scheme whatever its
 * letter case, and only when "://" follows it at the very start. SplitHttpUrl must either fill
 * host, port and path and return 1, or return -1 and leave all three outputs as they were. Each
 * loop seeds the outputs with sentinel values, so any write on a refused URL shows up.
 */
#include "down/net/url.h"

#include <gtest/gtest.h>

namespace {

using down::net::JudgeProtocol;
using down::net::SplitHttpUrl;

struct SchemeCase {
    const char* url;
    int scheme;
};

// The cases expect 1 for http, 2 for ftp, 3 for https and 0 for anything else, including a single
// slash, backslashes or a leading space.
TEST(JudgeProtocol, TellsSchemesWithoutRegardToCase) {
    const SchemeCase cases[] = {
        {"http://host/a", 1},
        {"HTTP://host/a", 1},
        {"hTtP://host/a", 1},
        {"ftp://host/a", 2},
        {"FTP://host/a", 2},
        {"https://host/a", 3},
        {"HTTPS://host/a", 3},
        {"HttpS://host/a", 3},
        {"http:/host/a", 0},
        {"https:/host/a", 0},
        {"ftp:host/a", 0},
        {"file:///a", 0},
        {"", 0},
        {"http", 0},
        {"https:\\\\host/a", 0},
        {" http://host/a", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JudgeProtocol(c.url), c.scheme) << c.url;
    }
}

struct SplitCase {
    const char* url;
    int result;
    const char* host;
    int port;
    const char* path;
};

TEST(SplitHttpUrl, GivesHostPortAndPath) {
    const SplitCase cases[] = {
        {"http://dl.example.test:8080/en_my/morvane.7z", 1, "dl.example.test", 8080, "/en_my/morvane.7z"},
        {"http://dl.example.test/en_my/morvane.7z", 1, "dl.example.test", 80, "/en_my/morvane.7z"},
        {"http://127.0.0.1:1/", 1, "127.0.0.1", 1, "/"},
        {"http://host/", 1, "host", 80, "/"},
        // An https URL leaves an empty host and the rest as path; the downloader rebuilds it.
        {"https://host:443/a/b", 1, "", 80, "/host:443/a/b"},
    };
    for (const auto& c : cases) {
        // The port defaults to 80 when the URL names none, as the second case shows.
        std::string host = "unchanged", path = "unchanged";
        int port = -5;
        ASSERT_EQ(SplitHttpUrl(c.url, &host, &port, &path), c.result) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

TEST(SplitHttpUrl, RefusesWithoutTouchingTheOutputs) {
    // One byte past each limit that the last test accepts: a host of 1024 bytes, and a path of 1 +
    // 1023 = 1024 bytes.
    const std::string longHost = "http://" + std::string(1024, 'h') + "/a";
    const std::string longPath = "http://host/" + std::string(1023, 'p');
    const char* cases[] = {
        "http://host",        // no "/" after the host
        "http://",            // nothing after the scheme
        "ab/",                // shorter than a scheme
        "http://host:/a",     // empty port
        "http://host:80x/a",  // not a number
        "http://host:0/a",    // out of range
        "http://host:65536/a",
        "http://host:12345678/a",  // more than 7 digits
        longHost.c_str(),
        longPath.c_str(),
    };
    for (const char* url : cases) {
        std::string host = "unchanged", path = "unchanged";
        int port = -5;
        EXPECT_EQ(SplitHttpUrl(url, &host, &port, &path), -1) << url;
        EXPECT_EQ(host, "unchanged");
        EXPECT_EQ(port, -5);
        EXPECT_EQ(path, "unchanged");
    }
}

TEST(SplitHttpUrl, AcceptsTheLongestHostAndPath) {
    const std::string host(1023, 'h');
    // The path counts its leading slash: 1 + 1022 = 1023 bytes, the same length as the host.
    const std::string path = "/" + std::string(1022, 'p');
    std::string h, p;
    int port = 0;
    ASSERT_EQ(SplitHttpUrl("http://" + host + path, &h, &port, &p), 1);
    EXPECT_EQ(h, host);
    EXPECT_EQ(p, path);
}

}  // namespace
