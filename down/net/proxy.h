#pragma once
#include <string>
#include <string_view>

namespace down::net {

// An HTTP proxy to send plain HTTP requests through.
struct HttpProxy {
    std::string host;  // as in a URL: an IPv6 address keeps its brackets
    int port = 0;
    std::string authorization;  // "Proxy-Authorization: Basic ...\r\n", or empty
};

enum class ProxyRoute {
    kDirect,       // no proxy applies
    kProxy,        // through `*proxy`
    kUnsupported,  // a proxy is set that this client cannot speak (SOCKS, HTTPS) or cannot read
};

// The route curl takes for an "http://" URL to `host` (brackets allowed), from the
// environment: `http_proxy` (lower case only), else `all_proxy` / `ALL_PROXY`; a host that
// `no_proxy` / `NO_PROXY` names goes direct. A proxy without a port is on 1080.
ProxyRoute HttpProxyFor(std::string_view host, HttpProxy* proxy);

// Whether a `no_proxy` list (commas, blanks around entries) names `host`: "*" names every
// host; a name names itself and the names below it (a leading dot changes nothing); an IP
// address entry, with an optional "/bits", names the addresses in it.
bool NoProxyNames(std::string_view list, std::string_view host);

// Reads a proxy setting "[http://][user[:password]@]host[:port][/]"; false for another scheme
// or a malformed text. User and password are %-decoded.
bool ParseHttpProxy(std::string_view text, HttpProxy* proxy);

}  // namespace down::net
