/*
 * Fetches a short version text, trying HTTPS first and falling back to plain HTTP with a
 * fixed-size buffer, then strips CR LF pairs from whichever text was fetched.
 */
#include "workflow/version_fetch.h"

#include "down/down_api.h"
#include "down/net/http_client.h"

namespace workflow {

// "a\r\nb" gives "ab", a lone '\r' or '\n' stays, and "\r\r\n" gives "\r".
std::string RemoveCrLf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string FetchVersionText(const std::string& httpsUrl, const std::string& httpUrl, down::TransferFailure* failure) {
    std::string text;
    down::TransferFailure reason = down::TransferFailure::kNone;
    // Any result other than 1 falls back to plain HTTP.
    if (down::HttpsGetText(httpsUrl, &text, &reason) != 1) {
        char buffer[260];
        std::size_t length = 0;
        const down::net::TextFetch plain = down::net::HttpFetchText(httpUrl, buffer, sizeof buffer, &length);
        // The plain result replaces whatever the HTTPS attempt left in `text`, and is empty when
        // that fetch fails too.
        text = plain == down::net::TextFetch::kFetched ? std::string(buffer, length) : std::string();
        // The HTTPS reason is kept unless it was only kOther; then the plain fetch's reason is
        // reported instead.
        if (reason == down::TransferFailure::kOther) reason = down::net::TextFetchFailure(plain);
    }
    if (failure != nullptr) *failure = reason;
    return RemoveCrLf(text);
}

}  // namespace workflow
