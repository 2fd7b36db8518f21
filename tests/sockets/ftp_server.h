#pragma once
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace socketstest {

// A real FTP server (pyftpdlib) on a free loopback port serving `root` read-only, for the life
// of the object. Without a user it takes anonymous logins only.
class FtpServer {
public:
    // `address`: the loopback to listen on, "127.0.0.1" or "::1".
    FtpServer(const std::filesystem::path& root, const std::string& user = "", const std::string& password = "",
              const std::string& address = "127.0.0.1");
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int port() const { return port_; }
    // "ftp://[user:password@]127.0.0.1:PORT" (or "[::1]:PORT") + path
    std::string Url(const std::string& path, const std::string& credentials = "") const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string address_;
};

}  // namespace socketstest
