/*
 * Decides from the proxy variables in the environment whether a plain HTTP request goes direct or
 * through a proxy. It also reads the proxy setting into host, port and a Basic authorization line.
 * HttpProxyFor picks the setting, asks NoProxyNames about the host, and only then parses the
 * setting. NoProxyNames matches entries as address ranges for an IP host and as domain suffixes
 * for a name.
 */
#include "down/net/proxy.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <strings.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "down/net/name_lookup.h"
#include "down/net/url.h"

namespace down::net {
namespace {

constexpr int kDefaultProxyPort = 1080;
constexpr std::size_t kMaxHost = 1023;

std::optional<std::string_view> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Each "%" needs two hex digits after it: "a%20b" gives "a b", while "a%2" or "%zz" makes the
// whole text unreadable.
std::optional<std::string> PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return std::nullopt;
        }
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string Base64(std::string_view bytes) {
    // EVP_EncodeBlock writes four padded characters per three bytes plus a NUL. So 5 bytes need 8
    // characters in a 9-character buffer, and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// An IP address in binary, with its family; none for a name.
struct IpAddress {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
};

std::optional<IpAddress> ParseIp(std::string_view text) {
    const std::string bare = BareHost(std::string(text));
    IpAddress ip;
    if (::inet_pton(AF_INET, bare.c_str(), ip.bytes.data()) == 1) {
        ip.family = AF_INET;
        return ip;
    }
    if (::inet_pton(AF_INET6, bare.c_str(), ip.bytes.data()) == 1) {
        ip.family = AF_INET6;
        return ip;
    }
    return std::nullopt;
}

bool IpEntryNames(std::string_view entry, const IpAddress& host) {
    int bits = -1;
    if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        bits = 0;
        const std::string_view digits = entry.substr(slash + 1);
        if (digits.empty() || digits.size() > 3) return false;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            bits = bits * 10 + (c - '0');
        }
        entry = entry.substr(0, slash);
    }
    const std::optional<IpAddress> ip = ParseIp(entry);
    if (!ip || ip->family != host.family) return false;
    const int width = host.family == AF_INET ? 32 : 128;
    // With no prefix, or one wider than the family such as "/40" on IPv4, the whole address must
    // match.
    if (bits < 0 || bits > width) bits = width;
    for (int i = 0; i < bits; ++i) {
        const int byte = i / 8;
        const int mask = 0x80 >> (i % 8);
        if ((ip->bytes[static_cast<std::size_t>(byte)] & mask) != (host.bytes[static_cast<std::size_t>(byte)] & mask)) {
            return false;
        }
    }
    return true;
}

bool NameEntryNames(std::string_view entry, std::string_view host) {
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty()) return false;
    if (EqualNoCase(entry, host)) return true;
    // For host "a.example.com" and entry "example.com" the character just before the last 11 is
    // '.', so it matches; in "badexample.com" that character is 'd', so it does not.
    return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
           EqualNoCase(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

bool NoProxyNames(std::string_view list, std::string_view host) {
    if (Trim(list) == "*") return true;
    std::string bare = BareHost(std::string(host));
    if (!bare.empty() && bare.back() == '.') bare.pop_back();
    const std::optional<IpAddress> ip = ParseIp(bare);
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view entry = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        // An IP host is matched only by address entries, since a name entry does not parse, while
        // a name host is compared with every entry as text.
        if (ip ? IpEntryNames(entry, *ip) : NameEntryNames(entry, bare)) return true;
    }
    return false;
}

bool ParseHttpProxy(std::string_view text, HttpProxy* proxy) {
    text = Trim(text);
    if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
        // Another scheme, such as "socks5" or "https", gives false, which HttpProxyFor reports as
        // unsupported.
        if (!EqualNoCase(text.substr(0, scheme), "http")) return false;
        text.remove_prefix(scheme + 3);
    }
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) text = text.substr(0, slash);
    HttpProxy parsed;
    // The last '@' ends the user information and its first ':' splits user from password. Without
    // a colon the password is empty and the pair encodes as "user:".
    if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view info = text.substr(0, at);
        text.remove_prefix(at + 1);
        const std::size_t colon = info.find(':');
        const std::optional<std::string> user = PercentDecoded(info.substr(0, colon));
        const std::optional<std::string> password =
            PercentDecoded(colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1));
        if (!user || !password) return false;
        parsed.authorization = "Proxy-Authorization: Basic " + Base64(*user + ":" + *password) + "\r\n";
    }
    std::string_view host;
    // SplitHostPort is handed 1080 as the port for a text without one, and the host must have 1 to
    // 1023 characters.
    if (text.empty() || !SplitHostPort(text, kDefaultProxyPort, &host, &parsed.port) || host.empty() ||
        host.size() > kMaxHost) {
        return false;
    }
    parsed.host = host;
    *proxy = std::move(parsed);
    return true;
}

ProxyRoute HttpProxyFor(std::string_view host, HttpProxy* proxy) {
    std::optional<std::string_view> setting = Environment("http_proxy");
    if (!setting) setting = Environment("all_proxy");
    if (!setting) setting = Environment("ALL_PROXY");
    // A setting of only blanks means direct, with no fall back to the next variable.
    if (!setting || Trim(*setting).empty()) return ProxyRoute::kDirect;
    std::optional<std::string_view> noProxy = Environment("no_proxy");
    if (!noProxy) noProxy = Environment("NO_PROXY");
    // no_proxy is checked before the setting is parsed, so a named host goes direct even when the
    // setting cannot be read.
    if (noProxy && NoProxyNames(*noProxy, host)) return ProxyRoute::kDirect;
    return ParseHttpProxy(*setting, proxy) ? ProxyRoute::kProxy : ProxyRoute::kUnsupported;
}

}  // namespace down::net
