#pragma once
#include <curl/curl.h>
#include <memory>

namespace down {

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// A transfer handle released on every path.
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// A new handle, or null when the engine is not ready or none can be made.
CurlHandle MakeCurlHandle();

// What every handle of the engine sets: trust only the built-in bundle (plus the extra CA
// file), verify peer and host, speak and follow only https, connect and finish the handshake
// within 8 seconds, refuse an encoded answer, and never reuse a connection.
// Redirects are followed only where `followRedirects` is set, at most 5 times.
bool SetSecureOptions(CURL* handle, bool followRedirects);

}  // namespace down
