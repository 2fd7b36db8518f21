#pragma once
#include <curl/curl.h>
#include <memory>

#include "down/transfer_failure.h"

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

// The reason behind a transfer's result: `httpStatus` is the last response code (0 when none),
// `writeErrno` the errno of a failed write of the file (0 when none).
TransferFailure ClassifyTransfer(CURLcode result, long httpStatus, int writeErrno);

}  // namespace down
