#include "down/https_probe.h"

#include <curl/curl.h>

#include "down/curl_handle.h"

namespace down {
namespace {

std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

}  // namespace

bool HttpsAnswers(const std::string& url, long connectTimeoutSeconds, long requestTimeoutSeconds) {
    CurlHandle handle = MakeCurlHandle();
    if (!handle || !SetSecureOptions(handle.get(), false)) {
        return false;
    }
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, requestTimeoutSeconds);
    // The page itself is of no interest; it must not end up on the terminal.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    return curl_easy_perform(curl) == CURLE_OK;
}

}  // namespace down
