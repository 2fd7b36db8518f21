#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace down::net {

// The status code of the first block of a response: the three characters at offset 9 as a
// decimal number. -1 when the block holds no "HTTP/" (it is no response), 0 when those
// characters are not a number.
int ResponseStatus(std::string_view block);

// The value of header `name` (its first line) in the head at the start of `block`. Names compare
// without regard to case, blanks around the value are dropped. None when the header is missing,
// when the head has no blank line in the block, or when the value has `limit` characters or more.
std::optional<std::string> HeaderValue(std::string_view block, std::string_view name, std::size_t limit);

// "Content-Length" as a non-negative decimal number below 64 characters; none otherwise, and
// none when the head repeats the header with another value.
std::optional<std::int64_t> ContentLength(std::string_view block);

// True when a Content-Encoding value leaves the body as it is: empty or "identity" (any case).
bool IdentityEncoding(std::string_view value);

// True when the head is complete and its body can be taken as it comes: no Content-Encoding
// other than "identity", and every Content-Length line (if any) one number they agree on.
bool PlainBody(std::string_view block);

// Where the head ends: the offset just past its blank line, or none while it is incomplete.
std::optional<std::size_t> HeadEnd(std::string_view block);

// Appends to `block` what the peer sends until the head is complete, `block` holds `cap` bytes,
// the peer stops or fails, `seconds` pass or the stop flag is raised. Returns false when
// nothing at all arrived.
bool ReceiveHead(int sock, std::string* block, std::size_t cap, int seconds, const std::int32_t* stopFlag);

}  // namespace down::net
