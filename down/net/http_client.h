#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "down/transfer_failure.h"

namespace down::net {

// The length of the file at an "http://" URL, asked with a GET whose body is never read.
// A 301 is followed on the next of at most 5 passes; -1 when no pass finds a length. Every
// failure is logged: "SplitUrl error\n", "Http ConnWithTime error\n", "recv error\n",
// "no http 1\n", "Jmp\n", "no http 2\n", "no http 4\n", "no http 6\n".
std::int64_t HttpRemoteSize(const std::string& url, const std::int32_t* stopFlag);

// How a plain-HTTP text fetch ended.
enum class TextFetch {
    kFetched,
    kNameNotFound,  // the host's name did not resolve
    kRefused,       // the host refused the connection
    kUnreachable,   // no connection in time, it broke off, or no answer came
    kNotFound,      // the server answered 4xx
    kServerError,   // the server answered 5xx
    kBadAnswer,     // no length, larger than the buffer, cut short, too many redirects
    kNotHttp,       // not an "http://" URL, no buffer, or a proxy that cannot be used
};

// Fetches a short file over plain HTTP into `buffer`, through the HTTP proxy the environment
// names, as curl would (see proxy.h). kFetched, with `*length` set, when the whole file arrived
// and fits `bufferSize`; otherwise why not, the buffer and length untouched.
// The buffer is not NUL-terminated.
TextFetch HttpFetchText(const std::string& url, char* buffer, std::size_t bufferSize, std::size_t* length);

// The engine's reason for a text fetch that failed (kNone for kFetched).
TransferFailure TextFetchFailure(TextFetch result);

enum class SendResult {
    kAnswered,     // sent, and the server replied (the reply is dropped)
    kSent,         // sent; no reply was read (a GET) or none came in time
    kUnreachable,  // no connection, or it broke off while sending
    kStopped,      // the stop flag was raised before it was sent
    kNotSent,      // a URL that is not http, a request too large to send, or an unusable proxy
};

// Sends one request and forgets it: the short GET when `get` is set (header and body unused),
// otherwise a POST of `body` with `extraHeaders`. It goes through the HTTP proxy the
// environment names, as curl would (see proxy.h).
SendResult HttpSendOnce(const std::string& url, const std::string& extraHeaders, const std::int32_t* stopFlag, bool get,
                        const std::string& body);

}  // namespace down::net
