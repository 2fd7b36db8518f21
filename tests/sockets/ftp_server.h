#pragma once
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace socketstest {

// A real FTP server (pyftpdlib) on a free loopback port serving `root` read-only, for the life
// of the object. Without a user it takes anonymous logins only.
class FtpServer {
public:
    FtpServer(const std::filesystem::path& root, const std::string& user = "", const std::string& password = "");
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int port() const { return port_; }
    // "ftp://[user:password@]127.0.0.1:PORT" + path
    std::string Url(const std::string& path, const std::string& credentials = "") const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace socketstest
