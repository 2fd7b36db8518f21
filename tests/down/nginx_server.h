#pragma once
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/temp_dir.h"

namespace downtest {

struct NginxOptions {
    std::filesystem::path root;  // folder served at "/"
    std::filesystem::path cert;  // PEM certificate chain and key of the server
    std::filesystem::path key;
    std::string serverExtra;            // more directives for the server block (locations ...)
    std::string address = "127.0.0.1";  // loopback address it listens on; plain HTTP when `cert` is empty
};

// One request as the access log saw it.
struct AccessRecord {
    std::string method;
    std::string uri;
    std::string range;  // the Range header, "" when none
    int status = 0;
};

// nginx on a free loopback port serving `root` over HTTPS, for the life of the object. Its
// configuration, logs and pid file live in a folder of its own.
class NginxServer {
public:
    // Throws std::runtime_error when nginx does not listen within 10 s.
    explicit NginxServer(NginxOptions options);
    // Stops the server by its pid (SIGQUIT, SIGKILL after 5 s) and waits for it.
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const;  // "https://ADDRESS:PORT" + path ("http" without a cert)
    std::vector<AccessRecord> Requests(const std::string& uri);
    int Gets(const std::string& uri);

private:
    bool Start(int port);
    void Stop();

    NginxOptions options_;
    testsupport::TempDir dir_;  // configuration, logs and pid file
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace downtest
