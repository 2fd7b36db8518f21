/*
 * Adds up the remote lengths behind a list of URLs. Each URL is measured by its own scheme's
 * query, and any failure makes the whole result -1.
 */
#include "down/remote_size.h"

#include "down/down_log.h"
#include "down/engine_state.h"
#include "down/https_query.h"
#include "down/net/http_client.h"
#include "down/net/url.h"
#include "down/url_list.h"

namespace down {
namespace {

constexpr std::size_t kMaxLine = 2047;

std::int64_t SizeOfOne(std::string_view url, const std::int32_t* stopFlag) {
    // A URL over 2047 characters is rejected before any query runs.
    if (url.size() > kMaxLine) {
        return -1;
    }
    switch (net::JudgeProtocol(url)) {
        case net::kSchemeHttps: {
            double length = HttpsRemoteSize(std::string(url), stopFlag, false);
            // The HTTPS query reports its length as a double; any negative value becomes -1.
            return length < 0 ? -1 : static_cast<std::int64_t>(length);
        }
        case net::kSchemeHttp: return net::HttpRemoteSize(std::string(url), stopFlag);
        case net::kSchemeFtp: return FtpRemoteSize(std::string(url), stopFlag);
        default: DownLog("JudgeProtocol null\n"); return -1;
    }
}

}  // namespace

std::int64_t RemoteSize(std::string_view urls, const std::int32_t* stopFlag) {
    if (!EngineReady()) {
        return -1;
    }
    std::int64_t total = 0;
    for (std::string_view url : SplitUrlLines(urls, [](std::string_view tail) { return !tail.empty(); })) {
        std::int64_t length = SizeOfOne(url, stopFlag);
        // One failed URL discards the lengths already added up.
        if (length < 0) {
            return -1;
        }
        total += length;
    }
    return total;
}

}  // namespace down
