// The HTTP part transfer: one ranged GET for what the part lacks, written into its range.
#include <algorithm>
#include <charconv>
#include <string>

#include "down/down_log.h"
#include "down/net/connect.h"
#include "down/net/http_request.h"
#include "down/net/http_response.h"
#include "down/net/send_all.h"
#include "down/net/socket_wait.h"
#include "down/net/url.h"
#include "down/part_transfer.h"
#include "down/progress_meter.h"

namespace down {
namespace {

constexpr int kConnectSeconds = 8;
constexpr int kConnectAttempts = 3;
constexpr int kHeadSeconds = 8;
constexpr std::size_t kHeadCap = 512 + 1024;  // the first block and the one more the head may take
constexpr std::size_t kLocationLimit = 2048;

enum class Answer { kBody, kRedirect, kBad };

// Where this attempt fetches from: the part's source, or where it redirected to. A redirect
// lasts one attempt; the part and its record keep their source.
struct Source {
    std::string host;
    int port;
    std::string path;
};

bool Connect(DownPart* part, const Source& source, platform::UniqueFd* sock) {
    if (net::ConnWithTime(sock, kConnectSeconds, kConnectAttempts, source.host, source.port, part->taskStop,
                          part->partStop) != net::ConnectResult::kConnected) {
        DownLog("conn fail");
        return false;
    }
    return true;
}

bool SendRequest(DownPart* part, const Source& source, int sock) {
    const std::int64_t from = part->start + part->done.load();
    const auto request =
        net::LongGetRequest(source.path, net::RangeLine(from, part->length - part->done.load()), source.host);
    return request && net::SendAll(sock, *request);
}

// A 206 must say where its bytes start, and start where the part asked; a 200 brings the whole
// file and only fits a range that starts at its first byte.
bool BodyStartsAtRange(std::string_view head, int status, std::int64_t from) {
    if (status == 200) return from == 0;
    if (status != 206) return false;
    const auto range = net::HeaderValue(head, "Content-Range", 256);
    if (!range) return false;
    const std::size_t space = range->find(' ');
    if (space == std::string::npos) return false;
    std::int64_t first = -1;
    const char* begin = range->data() + space + 1;
    const char* end = range->data() + range->size();
    auto [stop, ec] = std::from_chars(begin, end, first);
    return ec == std::errc() && stop != end && *stop == '-' && first == from;
}

// Reads the head into `block`; on a body answer `*bodyAt` is where the body begins.
Answer ReadAnswer(DownPart* part, int sock, std::string* block, std::size_t* bodyAt) {
    block->clear();
    const int status =
        net::ReceiveHead(sock, block, kHeadCap, kHeadSeconds, part->taskStop) ? net::ResponseStatus(*block) : -1;
    if (status == 301) {
        DownLog("Jmp\n");
        return Answer::kRedirect;
    }
    if (status < 200 || status > 299) {
        DownLog("http ack fail");
        return Answer::kBad;
    }
    const auto end = net::HeadEnd(*block);
    if (!end) {
        DownLog("http head fail1");
        return Answer::kBad;
    }
    const std::string_view head = std::string_view(*block).substr(0, *end);
    if (!net::PlainBody(head) || !BodyStartsAtRange(head, status, part->start + part->done.load())) {
        DownLog("http ack fail");
        return Answer::kBad;
    }
    *bodyAt = *end;
    return Answer::kBody;
}

// Moves the part to the place a redirect names; false when it names none we can reach.
bool FollowRedirect(Source* source, std::string_view head) {
    const auto location = net::HeaderValue(head, "Location", kLocationLimit);
    if (!location || net::JudgeProtocol(*location) != net::kSchemeHttp) return false;
    return net::SplitHttpUrl(*location, &source->host, &source->port, &source->path) == 1;
}

int Fail(DownPart* part, const char* message) {
    if (message != nullptr) DownLog("%s", message);
    return FinishAttempt(part);
}

}  // namespace

int HttpPartTransfer(DownPart* part) {
    if (!PartShouldRun(part)) return part->activeMark;
    Source source{part->host, part->port, part->path};
    platform::UniqueFd sock;
    if (!Connect(part, source, &sock)) return FinishAttempt(part);
    std::string block;
    std::size_t bodyAt = 0;
    for (int redirects = 0;; ++redirects) {
        if (!SendRequest(part, source, sock.Get())) return Fail(part, "http ack fail");
        const Answer answer = ReadAnswer(part, sock.Get(), &block, &bodyAt);
        if (answer == Answer::kBody) break;
        if (answer == Answer::kBad) return Fail(part, nullptr);
        if (redirects > 0 || !FollowRedirect(&source, block)) return Fail(part, "http ack fail");
        sock.Reset();
        if (!Connect(part, source, &sock)) return FinishAttempt(part);
    }
    if (bodyAt < block.size()) {
        DownLog("head has data");
        const auto extra = std::min(static_cast<std::int64_t>(block.size() - bodyAt), part->length - part->done.load());
        CountBytes(extra, part->progress);
        if (!StoreBytes(part, block.data() + bodyAt, extra)) return Fail(part, nullptr);
    }
    ReceiveRange(part, sock.Get());
    sock.Reset();
    return FinishAttempt(part);
}

}  // namespace down
