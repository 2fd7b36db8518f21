#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// What the server does with one connection.
struct ScriptedReply {
    std::string bytes;             // sent once the request (its head, and a Content-Length body) is in;
                                   // "{SELF}" in it becomes the server's own "127.0.0.1:PORT"
    bool closeAtOnce = false;      // close right after accepting, reading and answering nothing
    bool hold = false;             // answer nothing and keep the connection until the client leaves
    bool closeAfterReply = false;  // end the connection right after the reply (no more recording)
};

// An HTTP peer on 127.0.0.1 (or ::1) (port 0) that answers from a script and records every byte it
// receives, for tests that check request texts exactly. Connection i gets reply i; the last
// reply repeats. Each connection is served on its own thread for at most 20 s.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<ScriptedReply> replies, bool ipv6 = false);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    // Connections accepted from now on follow `replies` (the first gets replies[0]).
    void Script(std::vector<ScriptedReply> replies);
    std::string Url(const std::string& path) const;  // "http://127.0.0.1:PORT" (or "[::1]") + path

    // The bytes of `count` connections from connection `first` on, once each has ended (the
    // client closed it), in the order they were accepted; waits at most `waitMs`, then returns
    // those that have ended.
    std::vector<std::string> Requests(std::size_t count, int waitMs = 10000, std::size_t first = 0);
    int Accepted() const { return accepted_.load(); }

private:
    void AcceptLoop();
    void Serve(int fd, std::size_t index);

    std::vector<ScriptedReply> replies_;
    std::string self_;             // the host part of its URLs
    std::size_t scriptStart_ = 0;  // index of the first connection under the current script
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> received_;
    std::vector<bool> ended_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// "HTTP/1.1 <status line>\r\n<headers>\r\n<body>" with Content-Length when `withLength`.
std::string HttpReply(const std::string& status, const std::string& body, bool withLength = true,
                      const std::string& headers = "");

}  // namespace testsupport
