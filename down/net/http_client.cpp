/*
 * Implements plain-HTTP size queries, small-file fetches and one-shot requests on top of
 * ConnWithTime, the request builders and the response parsers. A URL is split into a Target, and
 * RouteTo decides whether it goes straight to the server or through the environment's proxy; each
 * exchange opens a fresh connection that closes when it ends. HttpFetchText first runs SizeQuery
 * to learn the length, then requests the file again and reads exactly that many body bytes; both
 * follow 301 redirects by rewriting the URL. Outcomes are mapped onto TextFetch or SendResult, and
 * TextFetchFailure translates TextFetch for the engine.
 */
#include "down/net/http_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <optional>

#include "down/down_log.h"
#include "down/net/connect.h"
#include "down/net/http_request.h"
#include "down/net/http_response.h"
#include "down/net/proxy.h"
#include "down/net/receive.h"
#include "down/net/send_all.h"
#include "down/net/socket_wait.h"
#include "down/net/url.h"
#include "down/stop_flag.h"

namespace down::net {
namespace {

// A pass that neither finds a length nor fails fatally, such as one that got a 301, leads to the
// next one.
constexpr int kSizePasses = 5;
constexpr int kSizeSeconds = 15;
constexpr int kFetchSeconds = 8;
constexpr int kConnectAttempts = 3;
// Head bytes read by a size pass and by a fetch's first read; ReceiveBody may grow this by
// kHeadMore when the head has not ended yet.
constexpr std::size_t kHeadBlock = 1024;
constexpr std::size_t kHeadMore = 512;
constexpr std::size_t kLocationLimit = 2048;
// Size of the single read that detects a reply to a POST; its content is dropped.
constexpr std::size_t kReplyBlock = 1023;
// Redirects a fetch follows before it gives up, as many as the size query sees.
constexpr int kFetchRedirects = kSizePasses;
// The one-shot request's connection has no time-outs of its own; these bound what follows it.
constexpr int kReplySeconds = 5;

struct Target {
    std::string host;
    int port = 0;
    std::string path;
};

std::optional<Target> Split(const std::string& url) {
    Target t;
    // Only a return of 1 counts as a usable http URL.
    if (SplitHttpUrl(url, &t.host, &t.port, &t.path) != 1) {
        return std::nullopt;
    }
    return t;
}

// Where a request goes and what its request line names: the server itself, or a proxy that is
// handed the absolute URL (and its credentials in a header line of their own).
struct Route {
    std::string host;
    int port = 0;
    std::string requestTarget;
    std::string extraLine;
};

std::optional<Route> RouteTo(const Target& t, bool viaProxy) {
    HttpProxy proxy;
    // Without viaProxy no proxy lookup happens at all.
    const ProxyRoute route = viaProxy ? HttpProxyFor(t.host, &proxy) : ProxyRoute::kDirect;
    if (route == ProxyRoute::kUnsupported) {
        DownLog("proxy not usable for http\n");
        return std::nullopt;
    }
    if (route == ProxyRoute::kDirect) {
        return Route{t.host, t.port, t.path, ""};
    }
    std::string absolute = "http://" + t.host;
    if (t.port != 80) absolute += ":" + std::to_string(t.port);
    // The proxy's credentials ride in extraLine, which the request builders place where a range
    // line would go.
    return Route{proxy.host, proxy.port, absolute + t.path, proxy.authorization};
}

// A failed connection as a fetch's result.
TextFetch Unconnected(ConnectResult result) {
    switch (result) {
        case ConnectResult::kNameNotFound: return TextFetch::kNameNotFound;
        case ConnectResult::kRefused: return TextFetch::kRefused;
        // kStopped and kFailed both count as unreachable.
        default: return TextFetch::kUnreachable;
    }
}

// An answer's status as a fetch's result; `block` empty: nothing came.
TextFetch Answered(const std::string& block, int status) {
    if (block.empty()) return TextFetch::kUnreachable;
    if (status >= 400 && status <= 499) return TextFetch::kNotFound;
    if (status >= 500 && status <= 599) return TextFetch::kServerError;
    // Any other status, including none, 1xx, 2xx or 3xx, means the answer could not be used.
    return TextFetch::kBadAnswer;
}

// Connects with the timed variant and sends the long GET; kFetched when both went through.
TextFetch OpenGet(const Route& r, const Target& t, int seconds, const std::int32_t* stopFlag,
                  platform::UniqueFd* sock) {
    const ConnectResult connected = ConnWithTime(sock, seconds, kConnectAttempts, r.host, r.port, stopFlag);
    if (connected != ConnectResult::kConnected) {
        return Unconnected(connected);
    }
    std::optional<std::string> request = LongGetRequest(r.requestTarget, r.extraLine, t.host);
    if (!request || !SendAll(sock->Get(), *request)) {
        // Closing here means the caller never gets a socket whose request was not sent.
        sock->Reset();
        return TextFetch::kUnreachable;
    }
    return TextFetch::kFetched;
}

// One pass of the size query: the length, or none after logging why not (and `why` set). A 301
// moves `url`.
std::optional<std::int64_t> SizePass(std::string* url, bool viaProxy, const std::int32_t* stopFlag, bool* fatal,
                                     TextFetch* why) {
    std::optional<Target> t = Split(*url);
    if (!t) {
        DownLog("SplitUrl error\n");
        *fatal = true;
        *why = TextFetch::kNotHttp;
        return std::nullopt;
    }
    std::optional<Route> r = RouteTo(*t, viaProxy);
    platform::UniqueFd sock;
    const ConnectResult connected =
        r ? ConnWithTime(&sock, kSizeSeconds, kConnectAttempts, r->host, r->port, stopFlag) : ConnectResult::kFailed;
    if (connected != ConnectResult::kConnected) {
        DownLog("Http ConnWithTime error\n");
        *fatal = true;
        *why = r ? Unconnected(connected) : TextFetch::kNotHttp;
        return std::nullopt;
    }
    std::string block;
    std::optional<std::string> request = LongGetRequest(r->requestTarget, r->extraLine, t->host);
    if (request && SendAll(sock.Get(), *request)) {
        // Only the head is read; any body is abandoned when the socket closes below.
        ReceiveHead(sock.Get(), &block, kHeadBlock, kSizeSeconds, stopFlag);
    }
    sock.Reset();

    int status = ResponseStatus(block);
    *why = Answered(block, status);
    if (block.empty()) {
        DownLog("recv error\n");
    } else if (status < 0) {
        DownLog("no http 1\n");
    } else if (status == 301) {
        DownLog("Jmp\n");
        // The next pass uses the new URL; without a Location header it repeats the same URL.
        if (std::optional<std::string> location = HeaderValue(block, "Location", kLocationLimit)) {
            *url = *location;
        } else {
            DownLog("no http 2\n");
        }
    } else if (status >= 200 && status <= 299) {
        // A length is only believed from a whole head that announces the file's own bytes.
        if (std::optional<std::int64_t> length = PlainBody(block) ? ContentLength(block) : std::nullopt) {
            return length;
        }
        DownLog("no http 4\n");
    }
    return std::nullopt;
}

// Receives the rest of a body of `expected` bytes behind the head in `block`; none when it
// came short or the head never ended.
std::optional<std::string> ReceiveBody(int sock, std::string block, std::int64_t expected,
                                       const std::int32_t* stopFlag) {
    if (!HeadEnd(block)) {
        // A head longer than the first read gets one more chance, up to kHeadBlock+kHeadMore
        // bytes, to end.
        ReceiveHead(sock, &block, kHeadBlock + kHeadMore, kFetchSeconds, stopFlag);
    }
    std::optional<std::size_t> headEnd = HeadEnd(block);
    if (!headEnd || !PlainBody(block)) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(expected);
    // Body bytes that arrived with the head, cut to expected: expected 100 with 40 such bytes
    // leaves 60 to receive, and bytes past 100 are dropped.
    std::string body = block.substr(*headEnd, size);
    std::size_t have = body.size();
    if (have < size) {
        body.resize(size);
        have +=
            static_cast<std::size_t>(RecvWithTimeout(sock, body.data() + have, static_cast<std::int64_t>(size - have),
                                                     kFetchSeconds, stopFlag, &kNeverRaised, nullptr, nullptr));
    }
    // Anything but exactly expected bytes fails, so an early close never yields a partial file.
    if (have != size) {
        return std::nullopt;
    }
    return body;
}


// `why` (when given) receives the last pass's reason when no length came.
std::optional<std::int64_t> SizeQuery(const std::string& url, bool viaProxy, const std::int32_t* stopFlag,
                                      TextFetch* why = nullptr) {
    const std::int32_t* stop = stopFlag != nullptr ? stopFlag : &kNeverRaised;
    TextFetch ignored = TextFetch::kBadAnswer;
    // reason refers to a local when the caller wants none, so SizePass can always write it.
    TextFetch& reason = why != nullptr ? *why : ignored;
    std::string current = url;
    // Non-fatal passes repeat with current, which a 301 may have rewritten.
    for (int pass = 0; pass < kSizePasses; ++pass) {
        bool fatal = false;
        if (std::optional<std::int64_t> length = SizePass(&current, viaProxy, stop, &fatal, &reason)) {
            return *length;
        }
        if (fatal) {
            return std::nullopt;
        }
    }
    DownLog("no http 6\n");
    return std::nullopt;
}

}  // namespace

std::int64_t HttpRemoteSize(const std::string& url, const std::int32_t* stopFlag) {
    // Goes straight to the server with no proxy, unlike HttpFetchText.
    return SizeQuery(url, false, stopFlag).value_or(-1);
}

TextFetch HttpFetchText(const std::string& url, char* buffer, std::size_t bufferSize, std::size_t* length) {
    if (buffer == nullptr || length == nullptr || JudgeProtocol(url) != kSchemeHttp) {
        return TextFetch::kNotHttp;
    }
    // Never raised, so the fetch is bounded only by its time-outs.
    std::int32_t stop = 0;
    TextFetch why = TextFetch::kBadAnswer;
    // This exchange only learns the length; its redirects are followed again by the loop below.
    std::optional<std::int64_t> expected = SizeQuery(url, true, &stop, &why);
    if (!expected) {
        return why;
    }
    // A file larger than the caller's buffer is refused before anything is written to it.
    if (*expected < 0 || static_cast<std::uint64_t>(*expected) > bufferSize) {
        return TextFetch::kBadAnswer;
    }
    std::string current = url;
    // At most kFetchRedirects+1 requests, each on a new connection; running out of hops gives
    // kBadAnswer.
    for (int hop = 0; hop <= kFetchRedirects; ++hop) {
        std::optional<Target> t = Split(current);
        std::optional<Route> r = t ? RouteTo(*t, true) : std::nullopt;
        if (!r) {
            return TextFetch::kNotHttp;
        }
        platform::UniqueFd sock;
        const TextFetch opened = OpenGet(*r, *t, kFetchSeconds, &stop, &sock);
        if (opened != TextFetch::kFetched) {
            return opened;
        }
        std::string block;
        ReceiveHead(sock.Get(), &block, kHeadBlock, kFetchSeconds, &stop);
        int status = ResponseStatus(block);
        // Only 301 is followed; other 3xx statuses end as kBadAnswer through Answered.
        if (status == 301) {
            std::optional<std::string> location = HeaderValue(block, "Location", kLocationLimit);
            if (!location) {
                return TextFetch::kBadAnswer;
            }
            current = *location;
            continue;
        }
        if (status < 200 || status > 299) {
            return Answered(block, status);
        }
        // The length read is the one the size query reported, not one from this answer's head.
        std::optional<std::string> body = ReceiveBody(sock.Get(), std::move(block), *expected, &stop);
        if (!body) {
            return TextFetch::kBadAnswer;
        }
        std::memcpy(buffer, body->data(), body->size());
        *length = body->size();
        return TextFetch::kFetched;
    }
    return TextFetch::kBadAnswer;
}

TransferFailure TextFetchFailure(TextFetch result) {
    // kBadAnswer and kNotHttp have no engine counterpart and fall through to kOther.
    switch (result) {
        case TextFetch::kFetched: return TransferFailure::kNone;
        case TextFetch::kNameNotFound: return TransferFailure::kNameNotFound;
        case TextFetch::kRefused: return TransferFailure::kRefused;
        case TextFetch::kUnreachable: return TransferFailure::kUnreachable;
        case TextFetch::kNotFound: return TransferFailure::kNotFound;
        case TextFetch::kServerError: return TransferFailure::kServerError;
        case TextFetch::kBadAnswer:
        case TextFetch::kNotHttp: break;
    }
    return TransferFailure::kOther;
}

SendResult HttpSendOnce(const std::string& url, const std::string& extraHeaders, const std::int32_t* stopFlag, bool get,
                        const std::string& body) {
    std::optional<Target> t = Split(url);
    std::optional<Route> r = t ? RouteTo(*t, true) : std::nullopt;
    if (!r) {
        return SendResult::kNotSent;
    }
    platform::UniqueFd sock;
    // The guarded variant: a bounded lookup, then up to three connection attempts.
    switch (ConnWithTime(&sock, r->host, r->port, stopFlag)) {
        case ConnectResult::kConnected: break;
        case ConnectResult::kStopped: return SendResult::kStopped;
        case ConnectResult::kNameNotFound:
        case ConnectResult::kRefused:
        case ConnectResult::kFailed: return SendResult::kUnreachable;
    }
    // Too large a request is dropped whole; the connection closes with nothing sent.
    std::optional<std::string> request =
        get ? ShortGetRequest(r->requestTarget, r->extraLine, t->host)
            : PostRequest(r->requestTarget, extraHeaders + r->extraLine, t->host, body);
    if (!request) {
        return SendResult::kNotSent;
    }
    // The guarded connect sets no socket time-outs, so the send is bounded here.
    timeval bound{kReplySeconds, 0};
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (!SendAll(sock.Get(), *request)) {
        return SendResult::kUnreachable;
    }
    // A GET is not waited on at all.
    if (get) {
        return SendResult::kSent;
    }
    // A POST waits up to kReplySeconds; no reply in time, or a raised stop flag, still counts as
    // sent.
    if (WaitSocket(sock.Get(), POLLIN, kReplySeconds * 1000, stopFlag, nullptr) != WaitResult::kReady) {
        return SendResult::kSent;
    }
    char reply[kReplyBlock];
    // Any byte from a single read counts as an answer.
    return ::recv(sock.Get(), reply, sizeof reply, 0) > 0 ? SendResult::kAnswered : SendResult::kSent;
}

}  // namespace down::net
