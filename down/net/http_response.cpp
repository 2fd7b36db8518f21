/*
 * Parses the head of an HTTP response as it comes off a socket. ReceiveHead fills a block until
 * HeadEnd finds the blank line, and the other functions then read that same block, which may
 * already hold the first body bytes after the head. Every header lookup goes through EachHeader,
 * which walks only complete heads, so a partial block yields no header values and PlainBody says
 * false.
 */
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

// In "HTTP/1.1 404 Not Found" the characters at 9 to 11 are "404".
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
    // A block under 12 characters cannot hold the three digits, so it gives 0.
    if (block.size() < kStatusOffset + 3) {
        return 0;
    }
    int status = 0;
    std::string_view digits = block.substr(kStatusOffset, 3);
    // from_chars takes no leading blank or sign, and the end check makes "4 0" or "40x" count as
    // no number.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    return ec == std::errc() && end == digits.data() + digits.size() ? status : 0;
}

std::optional<std::size_t> HeadEnd(std::string_view block) {
    std::size_t blank = block.find("\r\n\r\n");
    if (blank == std::string_view::npos) {
        return std::nullopt;
    }
    // Past all four characters of the blank line, so this is where the body begins in the block.
    return blank + 4;
}

namespace {

// Calls `take` with the trimmed value of every line of header `name` in a complete head, in
// order, until it returns false. False when the head has no blank line yet.
template <typename Take>
bool EachHeader(std::string_view block, std::string_view name, Take take) {
    const std::optional<std::size_t> end = HeadEnd(block);
    if (!end) {
        return false;
    }
    const std::string_view head = block.substr(0, *end - 2);  // every line ends in "\r\n"
    std::size_t lineStart = head.find("\r\n");                // header lines follow the status line
    // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" the head is its first 23 characters: the walk starts
    // at the CRLF at 15, reads "A: b" from 17 to 21, and stops because the CRLF at 21 leaves no
    // room for another line.
    while (lineStart != std::string_view::npos && lineStart + 2 < head.size()) {
        lineStart += 2;
        const std::size_t lineEnd = head.find("\r\n", lineStart);
        const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        // The colon must follow the name at once, so a longer name such as "Content-Length-X" is
        // not taken for "Content-Length", and a blank before the colon fails the match.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.data(), name.data(), name.size()) == 0 &&
            !take(TrimBlanks(line.substr(name.size() + 1)))) {
            break;
        }
        lineStart = lineEnd;
    }
    return true;
}

std::optional<std::int64_t> DecimalLength(std::string_view text) {
    std::int64_t length = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // "-5" parses but fails the sign check, while "+5" and " 5" already fail in from_chars.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || length < 0) {
        return std::nullopt;
    }
    return length;
}

// Every Content-Length line of a complete head: none, or one number they all agree on.
// False when one is no number, or two differ.
bool AgreedLength(std::string_view block, std::optional<std::int64_t>* length) {
    bool sound = true;
    *length = std::nullopt;
    EachHeader(block, "Content-Length", [&](std::string_view value) {
        const std::optional<std::int64_t> one =
            value.size() < kContentLengthLimit ? DecimalLength(value) : std::nullopt;
        // "10" then "10" stays sound, but "10" then "12" ends the walk with false.
        sound = one && (!*length || **length == *one);
        *length = one;
        return sound;
    });
    return sound;
}

}  // namespace

std::optional<std::string> HeaderValue(std::string_view block, std::string_view name, std::size_t limit) {
    std::optional<std::string> found;
    EachHeader(block, name, [&](std::string_view value) {
        // A first line that is too long gives none, even if a later line of the same name is
        // short.
        if (value.size() < limit) {
            found = std::string(value);
        }
        return false;  // the first line of the name is the one that counts
    });
    return found;
}

std::optional<std::int64_t> ContentLength(std::string_view block) {
    std::optional<std::int64_t> length;
    return AgreedLength(block, &length) ? length : std::nullopt;
}

bool IdentityEncoding(std::string_view value) {
    value = TrimBlanks(value);
    return value.empty() || (value.size() == 8 && strncasecmp(value.data(), "identity", 8) == 0);
}

bool PlainBody(std::string_view block) {
    std::optional<std::int64_t> length;
    bool identity = true;
    const bool complete = EachHeader(block, "Content-Encoding", [&](std::string_view value) {
        identity = IdentityEncoding(value);
        return identity;
    });
    // A complete head with no Content-Length at all is plain too; `length` is filled only for the
    // check.
    return complete && identity && AgreedLength(block, &length);
}

bool ReceiveHead(int sock, std::string* block, std::size_t cap, int seconds, const std::int32_t* stopFlag) {
    const std::uint32_t start = platform::TickCount();
    const int limitMs = seconds * 1000;
    bool any = false;
    char buffer[1024];
    while (block->size() < cap && !HeadEnd(*block)) {
        // The unsigned difference of the 32-bit ticks stays right across a wrap, and the time left
        // runs from the start of the call, not from each read.
        int left = limitMs - static_cast<int>(platform::TickCount() - start);
        if (left <= 0 || WaitSocket(sock, POLLIN, left, stopFlag, nullptr) != WaitResult::kReady) {
            break;
        }
        // Each read is capped so the block never grows past `cap`.
        std::size_t room = std::min(sizeof buffer, cap - block->size());
        ssize_t n = ::recv(sock, buffer, room, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        block->append(buffer, static_cast<std::size_t>(n));
        // One read with bytes is enough for true, so true does not mean the head is complete.
        any = true;
    }
    return any;
}

}  // namespace down::net
