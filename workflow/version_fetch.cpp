#include "workflow/version_fetch.h"

#include "down/down_api.h"
#include "down/net/http_client.h"

namespace workflow {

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

std::string FetchVersionText(const std::string& httpsUrl, const std::string& httpUrl) {
    std::string text;
    if (down::HttpsGetText(httpsUrl, &text) != 1) {
        char buffer[260];
        std::size_t length = 0;
        text = down::net::HttpFetchText(httpUrl, buffer, sizeof buffer, &length) == 1 ? std::string(buffer, length)
                                                                                      : std::string();
    }
    return RemoveCrLf(text);
}

}  // namespace workflow
