#include "down/net/ftp_url.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* url;
    const char* host;
    int port;
    const char* path;
    const char* user;
    const char* password;
};

TEST(SplitUrl, GivesEveryPieceAndItsDefault) {
    const SplitCase cases[] = {
        {"ftp://alice:s3cret@mirror.example.test:2121/pub/big.bin", "mirror.example.test", 2121, "/pub/big.bin",
         "alice", "s3cret"},
        {"ftp://mirror.example.test/pub/big.bin", "mirror.example.test", 21, "/pub/big.bin", "anonymous", "morvane@"},
        {"ftp://127.0.0.1:2121/big.bin", "127.0.0.1", 2121, "/big.bin", "anonymous", "morvane@"},
        {"ftp://bob@127.0.0.1/a/b", "127.0.0.1", 21, "/a/b", "bob", "morvane@"},
        {"ftp://bob:@127.0.0.1/a", "127.0.0.1", 21, "/a", "bob", ""},
        // The password may hold ":"; only the first one splits.
        {"ftp://bob:a:b@h:1/", "h", 1, "/", "bob", "a:b"},
        {"FTP://h/x", "h", 21, "/x", "anonymous", "morvane@"},
    };
    for (const auto& c : cases) {
        std::string host, path, user, password;
        int port = -1;
        ASSERT_EQ(down::net::SplitUrl(c.url, &host, &port, &path, &user, &password), 0) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
        EXPECT_EQ(user, c.user) << c.url;
        EXPECT_EQ(password, c.password) << c.url;
    }
}

TEST(SplitUrl, RefusesWithoutTouchingTheOutputs) {
    const std::string longHost = "ftp://" + std::string(1024, 'h') + "/a";
    const std::string longUser = "ftp://" + std::string(260, 'u') + "@h/a";
    const std::string longPassword = "ftp://u:" + std::string(260, 'p') + "@h/a";
    const std::string longPath = "ftp://h/" + std::string(1023, 'p');
    const std::string cases[] = {
        "ftp://host",
        "ftp://",
        "ftp:/",
        "",
        "ftp://h:/a",
        "ftp://h:0/a",
        "ftp://h:65536/a",
        "ftp://h:21x/a",
        "ftp://h:12345678/a",
        longHost,
        longUser,
        longPassword,
        longPath,
    };
    for (const auto& url : cases) {
        std::string host = "h0", path = "p0", user = "u0", password = "w0";
        int port = -5;
        EXPECT_EQ(down::net::SplitUrl(url, &host, &port, &path, &user, &password), -1) << url;
        EXPECT_EQ(host, "h0");
        EXPECT_EQ(port, -5);
        EXPECT_EQ(path, "p0");
        EXPECT_EQ(user, "u0");
        EXPECT_EQ(password, "w0");
    }
}

}  // namespace
