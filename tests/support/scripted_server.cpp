/*
 * Serves a loopback HTTP peer that answers each connection from a list of canned replies and
 * records the raw bytes received. The constructor binds to a kernel-chosen port and starts an
 * accept thread. That thread reserves a slot in `received_`/`ended_` under the mutex and starts
 * one worker per connection. Each worker picks its reply from its index relative to
 * `scriptStart_`, replies once the whole request is in, and stores the bytes when the connection
 * ends. Requests waits on `changed_` for those slots, and the destructor stops and joins every
 * thread.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {
namespace {

// Poll timeout for both loops; it bounds how long a thread takes to notice `stopping_`.
constexpr int kStepMs = 20;
constexpr auto kConnectionLimit = std::chrono::seconds(20);

// The number of body bytes a request head announces (0 without Content-Length).
std::size_t AnnouncedLength(const std::string& head) {
    // The search starts at each CRLF, so the request line itself is never taken for a header.
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0) {
            // The name is matched case-insensitively, and strtoull skips the space after the
            // colon: "content-length: 12" gives 12.
            return static_cast<std::size_t>(std::strtoull(head.c_str() + at + 15, nullptr, 10));
        }
    }
    return 0;
}

}  // namespace

// HttpReply("200 OK", "hi") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi". Each line in
// `headers` must end with its own CRLF.
std::string HttpReply(const std::string& status, const std::string& body, bool withLength, const std::string& headers) {
    std::string reply = "HTTP/1.1 " + status + "\r\n" + headers;
    if (withLength) {
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return reply + "\r\n" + body;
}

ScriptedServer::ScriptedServer(std::vector<ScriptedReply> replies, bool ipv6)
    : replies_(std::move(replies)), self_(ipv6 ? "[::1]" : "127.0.0.1") {
    // An empty script becomes one default reply: it sends no bytes and keeps the connection open
    // until the client closes it.
    if (replies_.empty()) {
        replies_.push_back({});
    }
    listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    // The address family stays zeroed apart from the fields set below, so the port is 0 and the
    // kernel picks a free one.
    socklen_t size = sizeof(sockaddr_in);
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("scripted server: cannot listen on loopback");
    }
    port_ = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                 : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // The accept thread starts only after `port_` is known.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    // The acceptor is joined before the workers because it is the only thread that appends to
    // `workers_`.
    acceptor_.join();
    for (auto& worker : workers_) {
        worker.join();
    }
    ::close(listener_);
}

std::string ScriptedServer::Url(const std::string& path) const {
    return "http://" + self_ + ":" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::Requests(std::size_t count, int waitMs, std::size_t first) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait succeeds only when every connection in the range has ended.
    auto done = [&] {
        if (ended_.size() < first + count) return false;
        for (std::size_t i = first; i < first + count; ++i) {
            if (!ended_[i]) return false;
        }
        return true;
    };
    changed_.wait_for(lock, std::chrono::milliseconds(waitMs), done);
    std::vector<std::string> out;
    // After a timeout, only the connections that have ended are returned. With first 1 and count
    // 2, if connection 2 is still open, only connection 1's bytes come back.
    for (std::size_t i = first; i < received_.size() && i < first + count; ++i) {
        if (ended_[i]) out.push_back(received_[i]);
    }
    return out;
}

void ScriptedServer::AcceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // A short poll lets the loop recheck `stopping_` instead of blocking in accept.
        if (::poll(&p, 1, kStepMs) <= 0) {
            continue;
        }
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::size_t index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The slot is reserved before the worker starts, so Serve can fill `received_[index]`
            // later without resizing.
            index = received_.size();
            received_.emplace_back();
            ended_.push_back(false);
        }
        ++accepted_;
        workers_.emplace_back([this, fd, index] { Serve(fd, index); });
    }
}

void ScriptedServer::Script(std::vector<ScriptedReply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_ = replies.empty() ? std::vector<ScriptedReply>(1) : std::move(replies);
    // The next connection accepted gets index `received_.size()`, so it maps to step 0 of the new
    // script.
    scriptStart_ = received_.size();
}

void ScriptedServer::Serve(int fd, std::size_t index) {
    ScriptedReply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t step = index >= scriptStart_ ? index - scriptStart_ : 0;
        // The step is clamped to the last reply. With 3 replies and `scriptStart_` 2, connection 6
        // has step 4 and gets replies[2].
        reply = replies_[std::min(step, replies_.size() - 1)];
    }
    std::string bytes;
    // closeAtOnce and hold count as already answered, so nothing is ever sent on them.
    bool answered = reply.closeAtOnce || reply.hold;
    const auto deadline = std::chrono::steady_clock::now() + kConnectionLimit;
    // closeAtOnce skips reading entirely, so that connection is closed at once and records empty
    // bytes.
    while (!reply.closeAtOnce && !stopping_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kStepMs) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;  // the client is done
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        std::size_t headEnd = bytes.find("\r\n\r\n");
        if (!answered && headEnd != std::string::npos &&
            bytes.size() >= headEnd + 4 + AnnouncedLength(bytes.substr(0, headEnd + 2))) {
            std::string text = reply.bytes;
            for (std::size_t at; (at = text.find("{SELF}")) != std::string::npos;) {
                // With IPv6 this inserts "[::1]:PORT", because `self_` already holds the brackets.
                text.replace(at, 6, self_ + ":" + std::to_string(port_));
            }
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            answered = true;
            if (reply.closeAfterReply) {
                // Breaking here means bytes sent after the reply are not recorded.
                break;
            }
        }
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    received_[index] = std::move(bytes);
    ended_[index] = true;
    // Waking every waiter lets a pending Requests call recheck its range.
    changed_.notify_all();
}

}  // namespace testsupport
