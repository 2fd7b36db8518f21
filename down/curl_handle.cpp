#include "down/curl_handle.h"

#include <strings.h>

#include <string_view>

#include "down/ca_bundle.h"
#include "down/engine_state.h"
#include "down/net/http_response.h"

namespace down {
namespace {

constexpr long kMaxRedirects = 5;
// Connection and TLS handshake together, as long as one socket connection attempt may take: a
// host that accepts and never answers costs one bounded attempt, not minutes.
constexpr long kConnectSeconds = 8;

// libcurl decodes nothing it was not asked to, so an encoded answer would reach the file as it
// came: such an answer ends the transfer (a write error) like any bad one.
std::size_t RefuseEncodedAnswer(char* line, std::size_t size, std::size_t count, void* handle) {
    const std::size_t bytes = size * count;
    constexpr std::string_view kName = "Content-Encoding:";
    std::string_view text(line, bytes);
    if (text.size() < kName.size() || strncasecmp(text.data(), kName.data(), kName.size()) != 0) {
        return bytes;
    }
    text.remove_prefix(kName.size());
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_RESPONSE_CODE, &status);
    // A redirect's own body is never kept.
    const bool bodyKept = status < 300 || status > 399;
    return bodyKept && !net::IdentityEncoding(text) ? 0 : bytes;
}

}  // namespace

CurlHandle MakeCurlHandle() {
    if (!EngineReady()) {
        return nullptr;
    }
    return CurlHandle(curl_easy_init());
}

bool SetSecureOptions(CURL* handle, bool followRedirects) {
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The store is filled by the context callback alone, not from the system's CA files.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &LoadCaBundle);
    set(CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_HEADERFUNCTION, &RefuseEncodedAnswer);
    set(CURLOPT_HEADERDATA, handle);
    if (followRedirects) {
        // Only to https, so that a redirect cannot step around the certificate check.
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(CURLOPT_MAXREDIRS, kMaxRedirects);
    }
    return ok;
}

}  // namespace down
