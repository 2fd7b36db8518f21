#pragma once
#include <cstdint>
#include <string>

#include "down/transfer_failure.h"

namespace down {

// The length of the file at an https URL as the server reports it (a HEAD request, following
// up to 5 https redirects), or -1 when the request fails, the server answers with an error
// status, gives no length, or the stop flag (when given) is raised. With `printErrors` a
// failed request prints "curl_easy_perform() failed:  %s\n" to the standard error stream.
// `failure` (when given) receives why the request failed, kNone when it did not.
double HttpsRemoteSize(const std::string& url, const std::int32_t* stopFlag = nullptr, bool printErrors = true,
                       TransferFailure* failure = nullptr);

// Reads a short text file (at most 1 MiB) from an https URL into `*text` within 2 seconds.
// Returns 1, or -1 (with `*text` untouched) on any failure or a status other than 2xx.
// `failure` (when given) receives why it failed, kNone when it did not.
int HttpsGetText(const std::string& url, std::string* text, TransferFailure* failure = nullptr);

}  // namespace down
