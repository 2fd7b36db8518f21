/*
 * Parses URLs for the downloaders. JudgeProtocol tells a URL's scheme by its leading letters.
 * SplitHttpUrl skips a fixed seven-character prefix and cuts the rest at its first "/". It passes
 * the text before that cut to SplitHostPort, which finds an optional port and checks it with
 * ParsePort.
 */
#include "down/net/url.h"

#include <charconv>
#include <strings.h>

namespace down::net {
namespace {

constexpr std::size_t kMaxHost = 1023;
constexpr std::size_t kMaxPath = 1023;
constexpr std::size_t kMaxPortDigits = 7;

// The size test comes first, so both the strncasecmp and the substr stay inside `url`.
bool HasScheme(std::string_view url, std::string_view letters) {
    return url.size() >= letters.size() + 3 && strncasecmp(url.data(), letters.data(), letters.size()) == 0 &&
           url.substr(letters.size(), 3) == "://";
}

}  // namespace

bool ParsePort(std::string_view digits, int* port) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *port);
    return !digits.empty() && digits.size() <= kMaxPortDigits && ec == std::errc() &&
           end == digits.data() + digits.size() && *port >= 1 && *port <= 65535;
}

bool SplitHostPort(std::string_view hostPart, int defaultPort, std::string_view* host, int* port) {
    std::size_t colon = hostPart.find(':');
    if (!hostPart.empty() && hostPart.front() == '[') {
        const std::size_t close = hostPart.find(']');
        if (close == std::string_view::npos) return false;
        // With brackets, only the character right after "]" can start a port. For "[::1]:8080",
        // close is 4, colon is 5 and the port is "8080". For "[::1]x" the result is false, and
        // "[::1]" alone has no port.
        colon = close + 1 < hostPart.size() ? close + 1 : std::string_view::npos;
        if (colon != std::string_view::npos && hostPart[colon] != ':') return false;
    }
    *port = defaultPort;
    if (colon != std::string_view::npos && !ParsePort(hostPart.substr(colon + 1), port)) return false;
    *host = hostPart.substr(0, colon);
    return true;
}

int JudgeProtocol(std::string_view url) {
    if (HasScheme(url, "http")) return kSchemeHttp;
    if (HasScheme(url, "ftp")) return kSchemeFtp;
    if (HasScheme(url, "https")) return kSchemeHttps;
    return kSchemeOther;
}

int SplitHttpUrl(std::string_view url, std::string* host, int* port, std::string* path) {
    constexpr std::size_t kSchemeLength = 7;  // "http://"
    if (url.size() <= kSchemeLength) {
        return -1;
    }
    std::string_view rest = url.substr(kSchemeLength);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return -1;
    }
    std::string_view hostPart = rest.substr(0, slash);
    std::string_view pathPart = rest.substr(slash);
    int portNumber = 80;
    // hostPart is both the input and the output here; on success it shrinks to the host alone.
    if (!SplitHostPort(hostPart, 80, &hostPart, &portNumber)) {
        return -1;
    }
    if (hostPart.size() > kMaxHost || pathPart.size() > kMaxPath) {
        return -1;
    }
    *host = hostPart;
    *port = portNumber;
    *path = pathPart;
    return 1;
}

}  // namespace down::net
