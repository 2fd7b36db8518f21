#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace down::net {

// The length of the file at an "http://" URL, asked with a GET whose body is never read.
// A 301 is followed on the next of at most 5 passes; -1 when no pass finds a length. Every
// failure is logged: "SplitUrl error\n", "Http ConnWithTime error\n", "recv error\n",
// "no http 1\n", "Jmp\n", "no http 2\n", "no http 4\n", "no http 6\n".
std::int64_t HttpRemoteSize(const std::string& url, const std::int32_t* stopFlag);

// Fetches a short file over plain HTTP into `buffer`. Returns 1 with `*length` set when the
// whole file arrived and fits `bufferSize`; 0 (buffer and length untouched) otherwise.
// The buffer is not NUL-terminated.
int HttpFetchText(const std::string& url, char* buffer, std::size_t bufferSize, std::size_t* length);

// Sends one request and forgets it: the short GET when `get` is set (header and body unused),
// otherwise a POST of `body` with `extraHeaders`, whose reply is read and dropped. Always
// returns 1: an unreachable server, a request too large to send and a missing reply look alike.
int HttpSendOnce(const std::string& url, const std::string& extraHeaders, const std::int32_t* stopFlag, bool get,
                 const std::string& body);

}  // namespace down::net
