#pragma once
#include <curl/curl.h>

namespace down {

// TLS context callback: adds every certificate and revocation list of the built-in bundle
// (resource "CRT" 6085) and of the MORVANE_EXTRA_CA file, when one is set, to the context's
// store. Fails the TLS set-up when the bundle is missing or unreadable.
CURLcode LoadCaBundle(CURL* handle, void* sslContext, void* userData);

}  // namespace down
