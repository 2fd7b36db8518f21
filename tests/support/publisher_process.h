#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class TempDir;

struct PublisherOptions {
    std::filesystem::path root;       // folder served
    std::vector<std::string> faults;  // "PATH=FAULT"
    std::string cert = "server";      // server | untrusted | expired | wronghost
    std::filesystem::path eventLog;   // empty: none
};

// build/bin/morvane-publisher.
std::string PublisherBinary();

// Runs "morvane-publisher make-certs DIR" and waits up to 20 s for it (stopping it after that).
// Returns its exit status, or -1 when it did not end in time.
int MakeCerts(const std::filesystem::path& dir);

// The certificate folder shared by the tests of one program (made once with make-certs).
const std::filesystem::path& TestCertDir();
std::filesystem::path TestCaFile();  // TestCertDir() / "ca.pem"

// Runs build/bin/morvane-publisher on free loopback ports for the life of the object. The
// server also stops by itself if the test program dies (it watches its standard input).
class PublisherProcess {
public:
    // Waits (at most 20 s) until the server is listening; throws std::runtime_error otherwise.
    explicit PublisherProcess(PublisherOptions options);
    // SIGTERM by pid, then waitpid (SIGKILL after 5 s).
    ~PublisherProcess();
    PublisherProcess(const PublisherProcess&) = delete;
    PublisherProcess& operator=(const PublisherProcess&) = delete;

    int httpsPort() const;
    int httpPort() const;
    std::string httpsUrl(const std::string& path) const;  // "https://127.0.0.1:PORT" + path
    std::string httpUrl(const std::string& path) const;

    // Through the control endpoint on the plain HTTP port; throw std::runtime_error on failure.
    void SetFault(const std::string& path, const std::string& fault);
    void ClearFaults();
    int RequestCount(const std::string& path);       // GETs seen for path
    std::string LastRange(const std::string& path);  // Range of the latest GET for path, "" when none
    int PartCount(const std::string& path);          // GETs of a small part of path, not in RequestCount

private:
    void Stop();
    std::string Control(const std::string& target, bool post);

    PublisherOptions options_;
    std::unique_ptr<TempDir> scratch_;
    pid_t pid_ = -1;
    int inputFd_ = -1;
    int httpsPort_ = 0;
    int httpPort_ = 0;
};

// One request logged by the analytics endpoint: its head (request line, header lines and the
// empty line, CRLF) and its body as received. Headers are ordered by name, not as sent.
struct LoggedEvent {
    std::string head;
    std::string body;
};
std::vector<LoggedEvent> ReadEventLog(const std::filesystem::path& file);

}  // namespace testsupport
