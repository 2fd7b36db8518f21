#pragma once
#include <string>

namespace down {

// One HTTPS request to `url` with a fresh connection, its body discarded: true when the
// transfer completed (any HTTP status counts). The connection and the whole request are bounded
// by the two time-outs, so a host that accepts and never answers cannot hold the caller.
bool HttpsAnswers(const std::string& url, long connectTimeoutSeconds, long requestTimeoutSeconds);

}  // namespace down
