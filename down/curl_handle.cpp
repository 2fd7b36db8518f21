#include "down/curl_handle.h"

#include "down/ca_bundle.h"
#include "down/engine_state.h"

namespace down {
namespace {

constexpr long kMaxRedirects = 5;
// Connection and TLS handshake together, as long as one socket connection attempt may take: a
// host that accepts and never answers costs one bounded attempt, not minutes.
constexpr long kConnectSeconds = 8;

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
    if (followRedirects) {
        // Only to https, so that a redirect cannot step around the certificate check.
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(CURLOPT_MAXREDIRS, kMaxRedirects);
    }
    return ok;
}

}  // namespace down
