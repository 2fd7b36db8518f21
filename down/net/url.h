#pragma once
#include <string>
#include <string_view>

namespace down::net {

// Scheme codes.
constexpr int kSchemeOther = 0;
constexpr int kSchemeHttp = 1;
constexpr int kSchemeFtp = 2;
constexpr int kSchemeHttps = 3;

// The scheme of `url`: letters compare without regard to case, "://" exactly.
int JudgeProtocol(std::string_view url);

// Splits "http://host[:port]/path" into host (at most 1023 characters), port (80 when none)
// and path (from the first "/" after the host, at most 1023 characters). Returns 1, or -1
// when the URL has no "/" after its first seven characters, a part is too long or the port
// is not a number from 1 to 65535. The outputs are only written on success.
// For "https://host/p" the first seven characters leave "/host/p": host "" and path "/host/p".
int SplitHttpUrl(std::string_view url, std::string* host, int* port, std::string* path);

// Splits a URL's "host[:port]" or "[IPv6 address][:port]" (the host keeps its brackets);
// false when the port is not one or a bracket is left open.
bool SplitHostPort(std::string_view hostPart, int defaultPort, std::string_view* host, int* port);

// Reads a URL's port: 1 to 7 decimal digits and nothing else, a number from 1 to 65535.
// `*port` may be written even when it returns false.
bool ParsePort(std::string_view digits, int* port);

}  // namespace down::net
