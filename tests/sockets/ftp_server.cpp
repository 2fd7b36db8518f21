#include "tests/sockets/ftp_server.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback_port.h"

namespace socketstest {

FtpServer::FtpServer(const std::filesystem::path& root, const std::string& user, const std::string& password,
                     const std::string& address)
    : port_(testsupport::FreeLoopbackPort()), address_(address) {
    // Debian's interpreter: the module comes from the Debian package.
    std::vector<std::string> args = {"/usr/bin/python3",    "-m", "pyftpdlib",  "-i", address_, "-p",
                                     std::to_string(port_), "-d", root.string()};
    if (!user.empty()) {
        args.insert(args.end(), {"-u", user, "-P", password});
    }
    pid_ = testsupport::StartChild(args);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!testsupport::Listening(address_, port_)) {
        if (std::chrono::steady_clock::now() > until || testsupport::WaitChild(pid_, std::chrono::milliseconds(0))) {
            testsupport::StopChild(pid_, std::chrono::seconds(2));
            throw std::runtime_error("FTP server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

FtpServer::~FtpServer() {
    testsupport::StopChild(pid_, std::chrono::seconds(5));
}

std::string FtpServer::Url(const std::string& path, const std::string& credentials) const {
    const std::string prefix = credentials.empty() ? "" : credentials + "@";
    const std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    return "ftp://" + prefix + host + ":" + std::to_string(port_) + path;
}

}  // namespace socketstest
