#include "down/net/http_response.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

#include "down/net/socket_wait.h"
#include "platform/tick.h"

namespace down::net {
namespace {

constexpr std::size_t kStatusOffset = 9;
constexpr std::size_t kContentLengthLimit = 64;

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

int ResponseStatus(std::string_view block) {
    if (block.find("HTTP/") == std::string_view::npos) {
        return -1;
    }
    if (block.size() < kStatusOffset + 3) {
        return 0;
    }
    int status = 0;
    std::string_view digits = block.substr(kStatusOffset, 3);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    return ec == std::errc() && end == digits.data() + digits.size() ? status : 0;
}

std::optional<std::size_t> HeadEnd(std::string_view block) {
    std::size_t blank = block.find("\r\n\r\n");
    if (blank == std::string_view::npos) {
        return std::nullopt;
    }
    return blank + 4;
}

std::optional<std::string> HeaderValue(std::string_view block, std::string_view name, std::size_t limit) {
    std::string_view head = block.substr(0, HeadEnd(block).value_or(block.size()));
    std::size_t lineStart = head.find("\r\n");  // header lines follow the status line
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        std::size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos) {
            return std::nullopt;  // the line runs past what was received
        }
        std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.data(), name.data(), name.size()) == 0) {
            std::string_view value = TrimBlanks(line.substr(name.size() + 1));
            if (value.size() >= limit) {
                return std::nullopt;
            }
            return std::string(value);
        }
        lineStart = lineEnd;
    }
    return std::nullopt;
}

std::optional<std::int64_t> ContentLength(std::string_view block) {
    std::optional<std::string> text = HeaderValue(block, "Content-Length", kContentLengthLimit);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::int64_t length = -1;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
    if (ec != std::errc() || end != text->data() + text->size() || length < 0) {
        return std::nullopt;
    }
    return length;
}

bool ReceiveHead(int sock, std::string* block, std::size_t cap, int seconds, const std::int32_t* stopFlag) {
    const std::uint32_t start = platform::TickCount();
    const int limitMs = seconds * 1000;
    bool any = false;
    char buffer[1024];
    while (block->size() < cap && !HeadEnd(*block)) {
        int left = limitMs - static_cast<int>(platform::TickCount() - start);
        if (left <= 0 || WaitSocket(sock, POLLIN, left, stopFlag, nullptr) != WaitResult::kReady) {
            break;
        }
        std::size_t room = std::min(sizeof buffer, cap - block->size());
        ssize_t n = ::recv(sock, buffer, room, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        block->append(buffer, static_cast<std::size_t>(n));
        any = true;
    }
    return any;
}

}  // namespace down::net
