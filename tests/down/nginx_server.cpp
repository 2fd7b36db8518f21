/*
 * Runs nginx as a child process on a free loopback port, using a configuration written into a
 * temporary folder the object owns, and reads its access log to report requests. The constructor
 * tries Start on up to five ports. Start writes nginx.conf, forks and execs nginx in the
 * foreground, then polls until the port listens or the child exits. Requests parses the log format
 * the configuration defines, and Gets counts the GET lines among them. Stop signals and reaps the
 * child, and the destructor calls it.
 */
#include "tests/down/nginx_server.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/loopback_port.h"

namespace downtest {

NginxServer::NginxServer(NginxOptions options) : options_(std::move(options)) {
    // A free port can be taken by someone else before nginx binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (Start(testsupport::FreeLoopbackPort())) {
            return;
        }
    }
    // After five failed starts, the error log of the last attempt goes into the exception text.
    throw std::runtime_error("nginx did not start: " + testsupport::ReadFile(dir_ / "error.log"));
}

NginxServer::~NginxServer() {
    Stop();
}

// Returns true once nginx listens on `port`. It returns false if the child exits first, or after
// 200 polls of 50 ms (about 10 s), in which case it stops the child.
bool NginxServer::Start(int port) {
    std::ofstream conf(dir_ / "nginx.conf", std::ios::trunc);
    // "daemon off" and "master_process off" keep nginx as the forked process itself, so pid_ is
    // the one to poll and signal. The log format writes method, uri, the quoted Range header and
    // status, which is the layout Requests parses.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "error_log " << (dir_ / "error.log").string() << " warn;\n"
         << "pid " << (dir_ / "nginx.pid").string() << ";\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  log_format requests '$request_method $uri \"$http_range\" $status';\n"
         << "  access_log " << (dir_ / "access.log").string() << " requests;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << temp << "_temp_path " << (dir_ / temp).string() << ";\n";
    }
    conf << "  default_type application/octet-stream;\n"
         << "  server {\n"
         << "    listen " << options_.address << ":" << port << (options_.cert.empty() ? "" : " ssl") << ";\n";
    if (!options_.cert.empty()) {
        conf << "    ssl_certificate " << options_.cert.string() << ";\n"
             << "    ssl_certificate_key " << options_.key.string() << ";\n";
    }
    conf << "    root " << options_.root.string() << ";\n"
         << "    location / { }\n"
         << options_.serverExtra << "\n"
         << "  }\n}\n";
    conf.close();
    // In the child, -p sets the prefix to this folder and -c points at the configuration. If exec
    // fails, _exit(127) makes the parent see an exited child and return false.
    pid_ = fork();
    if (pid_ == 0) {
        const std::string prefix = dir_.str() + "/", file = (dir_ / "nginx.conf").string();
        // Debian installs it under /usr/sbin, which a user's PATH may lack.
        const char* program = access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
        execlp(program, "nginx", "-p", prefix.c_str(), "-c", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        // A zero wait only checks whether the child has already exited. pid_ is then cleared so
        // Stop does not signal a process that is gone.
        if (testsupport::WaitChild(pid_, std::chrono::milliseconds(0))) {
            pid_ = -1;
            return false;
        }
        if (testsupport::Listening(options_.address, port)) {
            port_ = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return false;
}

// Does nothing when no child is running, so a failed Start and the destructor can both call it.
void NginxServer::Stop() {
    if (pid_ <= 0) {
        return;
    }
    testsupport::StopChild(pid_, std::chrono::seconds(5), SIGQUIT);
    pid_ = -1;
}

std::string NginxServer::Url(const std::string& path) const {
    return (options_.cert.empty() ? "http://" : "https://") + options_.address + ":" + std::to_string(port_) + path;
}

// Rereads the whole log on each call and keeps the lines whose uri matches exactly. The first
// getline stops at the opening quote, the second reads the Range header up to the closing quote,
// and status follows.
std::vector<AccessRecord> NginxServer::Requests(const std::string& uri) {
    // nginx writes a request's line when the request ends; the caller asks after its download.
    std::vector<AccessRecord> found;
    std::ifstream in(dir_ / "access.log");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        AccessRecord r;
        std::string quoted;
        fields >> r.method >> r.uri;
        fields >> std::ws;
        std::getline(fields, quoted, '"');
        std::getline(fields, r.range, '"');
        fields >> r.status;
        // nginx logs "-" for an absent header; the record uses "" instead.
        if (r.range == "-") {
            r.range.clear();
        }
        if (r.uri == uri) {
            found.push_back(r);
        }
    }
    return found;
}

// Requests by other methods, such as HEAD, are not counted.
int NginxServer::Gets(const std::string& uri) {
    int n = 0;
    for (const auto& r : Requests(uri)) {
        n += r.method == "GET" ? 1 : 0;
    }
    return n;
}

}  // namespace downtest
