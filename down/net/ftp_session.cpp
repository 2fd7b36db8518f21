/*
 * Drives one FTP control connection over a blocking socket. Open connects, checks the greeting,
 * logs in and selects binary mode, after which Size and Retrieve issue their commands. Every
 * command goes out through Command and its answer comes back through ReadReply, which pulls lines
 * from ReadLine. ReadLine keeps bytes it has not yet handed out in pending_, so whatever follows
 * one reply stays buffered for the next. Every wait for input is bounded by seconds_ and cut short
 * by either flag. Retrieve asks for a passive port, parsed by PassiveReplyPort or
 * ExtendedPassiveReplyPort, and connects the data socket to the control peer before sending REST
 * and RETR.
 */
#include "down/net/ftp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <cctype>
#include <cerrno>

#include "down/net/connect.h"
#include "down/net/send_all.h"
#include "down/net/socket_wait.h"
#include "down/stop_flag.h"

namespace down::net {
namespace {

// A partial line longer than this with no CRLF yet makes ReadLine fail instead of growing pending_
// without bound.
constexpr std::size_t kMaxLine = 4096;
// Lines a multi-line reply may carry after its first; since the check runs before each read, 201
// lines can be read before the reply is given up.
constexpr int kMaxReplyLines = 200;

// Only the first three characters are looked at: "220" and "220-Welcome" pass, "22" does not.
bool IsCode(std::string_view line) {
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

// Texts going out on the control connection may not carry line breaks of their own.
bool SafeArgument(std::string_view text) {
    // Checked before a user name, password or path is pasted into a command, since a CR or LF
    // would end that command early and begin another.
    return text.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

// Null flags are replaced by kNeverRaised so ReadLine and the connect calls always pass a valid
// pointer.
FtpSession::FtpSession(const std::int32_t* stopFlag, const std::int32_t* partFlag, int seconds)
    : stopFlag_(stopFlag != nullptr ? stopFlag : &kNeverRaised),
      partFlag_(partFlag != nullptr ? partFlag : &kNeverRaised),
      seconds_(seconds) {}

FtpSession::~FtpSession() {
    // Sent only while the control socket is open; no reply is awaited.
    if (sock_) SendAll(sock_.Get(), "QUIT\r\n");
}

bool FtpSession::Open(const std::string& host, int port, const std::string& user, const std::string& password,
                      int attempts, bool* connected) {
    *connected = false;
    // On any failure here *connected stays false, which tells the caller the host was never
    // reached, as against a refused login.
    if (ConnWithTime(&sock_, seconds_, attempts, host, port, stopFlag_, partFlag_) != ConnectResult::kConnected) {
        return false;
    }
    *connected = true;
    // The greeting must be 2xx (a failed read gives -1, which fails too); the CR/LF check comes
    // after connecting, so a bad user or password fails with *connected already true.
    if (ReadReply(nullptr) / 100 != 2 || !SafeArgument(user) || !SafeArgument(password)) return false;
    int code = Command("USER " + user);
    // 331 and 332 ask for a password; a server answering USER with 230 counts as logged in without
    // PASS.
    if (code == 331 || code == 332) code = Command("PASS " + password);
    return code / 100 == 2 && Command("TYPE I") / 100 == 2;
}

std::int64_t FtpSession::Size(const std::string& path) {
    std::string reply;
    // "213 12345" passes; a reply under five characters has no digit after "213 ".
    if (!SafeArgument(path) || Command("SIZE " + path, &reply) != 213 || reply.size() < 5) return -1;
    std::int64_t size = -1;
    std::string_view digits = std::string_view(reply).substr(4);
    while (!digits.empty() && (digits.back() == '\r' || digits.back() == ' ')) digits.remove_suffix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // The whole remainder must be digits: "213 12a", a negative value and overflow all give -1.
    return ec == std::errc() && end == digits.data() + digits.size() && size >= 0 ? size : -1;
}

platform::UniqueFd FtpSession::Retrieve(const std::string& path, std::int64_t offset) {
    SocketAddress peer;
    peer.length = sizeof peer.storage;
    if (!SafeArgument(path) || !sock_ ||
        ::getpeername(sock_.Get(), reinterpret_cast<sockaddr*>(&peer.storage), &peer.length) != 0) {
        return {};
    }
    // EPSV when the control peer is IPv6, PASV otherwise; -1 when the server refuses or the reply
    // cannot be parsed.
    const int port = PassivePort(peer.Family() == AF_INET6);
    if (port < 0) return {};
    // The data connection goes to the control connection's peer whatever address the reply
    // names: a server cannot send us to a third machine.
    if (peer.Family() == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&peer.storage)->sin6_port = htons(static_cast<std::uint16_t>(port));
    } else {
        reinterpret_cast<sockaddr_in*>(&peer.storage)->sin_port = htons(static_cast<std::uint16_t>(port));
    }
    platform::UniqueFd data;
    // One attempt only, to the peer address with just its port replaced.
    if (ConnectAny(&data, {peer}, seconds_, 1, stopFlag_, partFlag_) != ConnectResult::kConnected) return {};
    // REST is sent even for offset 0 and must be answered 350, so a server that refuses REST
    // cannot be retrieved from.
    if (Command("REST " + std::to_string(offset)) != 350) return {};
    const int code = Command("RETR " + path);
    // 150 and 125 both mean the transfer started; the caller reads the file from the returned data
    // socket.
    if (code != 150 && code != 125) return {};
    return data;
}

int FtpSession::Command(std::string_view line, std::string* reply) {
    std::string text(line);
    text += "\r\n";
    // -1 both when the session has no socket and when sending failed; no reply is read then.
    if (!sock_ || !SendAll(sock_.Get(), text)) return -1;
    return ReadReply(reply);
}

// PASV names IPv4 addresses only; over IPv6 the extended form is the one that works.
int FtpSession::PassivePort(bool extended) {
    std::string reply;
    if (extended) return Command("EPSV", &reply) == 229 ? ExtendedPassiveReplyPort(reply) : -1;
    return Command("PASV", &reply) == 227 ? PassiveReplyPort(reply) : -1;
}

// A reply is one line "ddd text" or lines from "ddd-" to "ddd ".
int FtpSession::ReadReply(std::string* reply) {
    std::string line;
    if (!ReadLine(&line) || !IsCode(line)) return -1;
    const std::string code = line.substr(0, 3);
    if (line.size() > 3 && line[3] == '-') {
        for (int lines = 0;; ++lines) {
            if (lines > kMaxReplyLines || !ReadLine(&line)) return -1;
            // The end line repeats the opening code followed by a space, or is the bare code:
            // "211-Features" runs until "211 End".
            if (line == code || (line.size() > 3 && line.compare(0, 3, code) == 0 && line[3] == ' ')) break;
        }
    }
    if (reply != nullptr) *reply = line;
    // The code is three digits by IsCode, so stoi always succeeds.
    return std::stoi(code);
}

bool FtpSession::ReadLine(std::string* line) {
    for (;;) {
        // A buffered complete line is served before any read, so bytes that came after an earlier
        // reply are not lost.
        if (const std::size_t end = pending_.find("\r\n"); end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            return true;
        }
        if (pending_.size() > kMaxLine) return false;
        if (WaitSocket(sock_.Get(), POLLIN, seconds_ * 1000, stopFlag_, partFlag_) != WaitResult::kReady) return false;
        std::array<char, 512> buffer{};
        const ssize_t n = ::recv(sock_.Get(), buffer.data(), buffer.size(), 0);
        // An interrupted recv is retried; 0 means the server closed, so the line can never
        // complete.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

int PassiveReplyPort(std::string_view reply) {
    // The four address numbers are range-checked but otherwise unused; only the port matters.
    const std::size_t open = reply.find('(');
    const std::size_t close = reply.find(')', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos) return -1;
    std::string_view list = reply.substr(open + 1, close - open - 1);
    std::array<int, 6> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        auto [end, ec] = std::from_chars(list.data(), list.data() + list.size(), numbers[i]);
        if (ec != std::errc() || numbers[i] < 0 || numbers[i] > 255) return -1;
        list.remove_prefix(static_cast<std::size_t>(end - list.data()));
        if (i + 1 < numbers.size()) {
            if (list.empty() || list.front() != ',') return -1;
            list.remove_prefix(1);
        }
    }
    if (!list.empty()) return -1;
    // Port is p1*256+p2: "(10,0,0,5,19,137)" gives 19*256+137 = 5001; port 0 is rejected below.
    const int port = numbers[4] * 256 + numbers[5];
    return port > 0 ? port : -1;
}

int ExtendedPassiveReplyPort(std::string_view reply) {
    const std::size_t open = reply.find('(');
    const std::size_t close = reply.find(')', open == std::string_view::npos ? 0 : open);
    // Fewer than five characters between the parentheses cannot hold three delimiters, a digit and
    // the closing delimiter.
    if (open == std::string_view::npos || close == std::string_view::npos || close - open < 6) return -1;
    // "(" d d d port d ")", the delimiter being any one printable character.
    std::string_view inner = reply.substr(open + 1, close - open - 1);
    const char d = inner.front();
    if (inner.size() < 5 || inner[1] != d || inner[2] != d || inner.back() != d) return -1;
    // Drops the three leading delimiters and the trailing one: "|||6446|" leaves "6446".
    inner = inner.substr(3, inner.size() - 4);
    int port = -1;
    auto [end, ec] = std::from_chars(inner.data(), inner.data() + inner.size(), port);
    if (ec != std::errc() || end != inner.data() + inner.size() || port < 1 || port > 65535) return -1;
    return port;
}

}  // namespace down::net
