#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace down::net {

// The fixed request texts of the plain HTTP client. Each is sent whole or not at all: a text
// that does not fit its request buffer (4096 bytes for the short GET and the POST head with its
// body, 10240 for the long GET) is refused.
constexpr std::size_t kShortRequestBuffer = 4096;
constexpr std::size_t kLongRequestBuffer = 10240;

// "Range: bytes=<start>-<start+count-1>\r\n".
std::string RangeLine(std::int64_t start, std::int64_t count);

std::optional<std::string> ShortGetRequest(std::string_view path, std::string_view rangeLine, std::string_view host);
std::optional<std::string> LongGetRequest(std::string_view path, std::string_view rangeLine, std::string_view host);

// The head of a POST; `extraHeaders` goes in as it stands (it brings its own line ends).
// The head ends in one CRLF more than a blank line, and the content length counts it: the
// peer reads that CRLF and the body but its last character.
std::string PostHead(std::string_view path, std::string_view extraHeaders, std::string_view host,
                     std::int64_t contentLength);
// The whole POST (head and body), or none when it exceeds 4095 bytes.
std::optional<std::string> PostRequest(std::string_view path, std::string_view extraHeaders, std::string_view host,
                                       std::string_view body);

}  // namespace down::net
