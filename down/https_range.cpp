#include "down/https_range.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

#include "down/curl_handle.h"
#include "down/stop_flag.h"

namespace down {
namespace {

constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 10;
constexpr std::uint64_t kLargestPart = 64ull << 20;

struct Transfer {
    std::uint64_t first = 0;
    const std::function<bool(const std::uint8_t*, std::size_t)>* sink = nullptr;
    CURL* handle = nullptr;
    bool rangeSeen = false;  // Content-Range starting at `first`
    bool ignored = false;    // anything but the asked range came
    bool sinkEnded = false;
    std::uint64_t fileSize = 0;
};

int AbortWhenStopped(void* stopFlag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return StopRaised(static_cast<const std::int32_t*>(stopFlag)) ? 1 : 0;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string line(data, bytes);
    constexpr char kName[] = "content-range:";
    if (line.size() > sizeof kName && strncasecmp(line.c_str(), kName, sizeof kName - 1) == 0) {
        std::uint64_t from = 0, to = 0, total = 0;
        if (std::sscanf(line.c_str() + sizeof kName - 1, " bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64, &from, &to,
                        &total) == 3 &&
            from == t->first) {
            t->rangeSeen = true;
            t->fileSize = total;
        }
    }
    return bytes;
}

std::size_t OnData(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 206 || !t->rangeSeen) {
        t->ignored = true;  // a whole file is not read through to find the bytes
        return 0;
    }
    if (!(*t->sink)(reinterpret_cast<const std::uint8_t*>(data), size * count)) {
        t->sinkEnded = true;
        return 0;
    }
    return size * count;
}

}  // namespace

RangeReply HttpsGetRange(const std::string& url, std::uint64_t first, std::uint64_t last,
                         const std::function<bool(const std::uint8_t*, std::size_t)>& sink,
                         const std::int32_t* stopFlag, bool markAsPart, long timeoutSeconds) {
    RangeReply reply;
    reply.failure = TransferFailure::kOther;
    CurlHandle handle = MakeCurlHandle();
    if (!handle || last < first) return reply;
    CURL* h = handle.get();
    Transfer t{first, &sink, h};
    const std::string range = std::to_string(first) + "-" + std::to_string(last);
    bool ok = SetSecureOptions(h, true);
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_RANGE, range.c_str()) == CURLE_OK;
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (timeoutSeconds > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, timeoutSeconds);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    if (markAsPart) {
        headers.reset(curl_slist_append(nullptr, "X-Morvane-Fetch: part"));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    }
    if (stopFlag != nullptr) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AbortWhenStopped);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::int32_t*>(stopFlag));
    }
    if (!ok) return reply;
    const CURLcode result = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (t.ignored || (result == CURLE_OK && (status != 206 || !t.rangeSeen))) {
        reply.outcome = RangeReply::Outcome::kIgnored;
        reply.failure = TransferFailure::kNone;
        return reply;
    }
    if (result != CURLE_OK && !t.sinkEnded) {
        reply.failure = ClassifyTransfer(result, status, 0);
        return reply;
    }
    reply.outcome = RangeReply::Outcome::kDone;
    reply.fileSize = t.fileSize;
    reply.failure = TransferFailure::kNone;
    return reply;
}

bool HttpsGetRange(const std::string& url, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>* bytes,
                   long timeoutSeconds) {
    if (bytes == nullptr || length == 0 || length > kLargestPart || offset > UINT64_MAX - length) return false;
    std::vector<std::uint8_t> got;
    const auto keep = [&](const std::uint8_t* data, std::size_t n) {
        if (got.size() + n > length) return false;
        got.insert(got.end(), data, data + n);
        return true;
    };
    const RangeReply reply = HttpsGetRange(url, offset, offset + length - 1, keep, nullptr, true, timeoutSeconds);
    if (reply.outcome != RangeReply::Outcome::kDone || got.size() != length) return false;
    *bytes = std::move(got);
    return true;
}

}  // namespace down
