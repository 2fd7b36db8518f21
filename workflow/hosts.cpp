/*
 * Builds the download hosts' base URLs from the settings and answers questions about them: the
 * next host in the ring, the error code of a failing host, and a URL's host class. NextHost and
 * HostErrorCode compare whole strings, so they know only URLs exactly as MakeHostUrls builds them;
 * HostClass searches for substrings instead.
 */
#include "workflow/hosts.h"

#include "workflow/error_code.h"

namespace workflow {

HostUrls MakeHostUrls(const platform::Settings& s) {
    return HostUrls{"https://" + s.primaryHost + "/en_my/", "https://" + s.cdnHost + "/",
                    "https://" + s.secondaryHost + "/en_my/", "http://" + s.primaryHost + "/en_my/",
                    "http://" + s.secondaryHost + "/en_my/"};
}

std::string NextHost(const std::string& current, const HostUrls& urls) {
    if (current == urls.primary) return urls.cdn;
    if (current == urls.cdn) return urls.secondary;
    if (current == urls.secondary) return urls.primary;
    return "";
}

std::string HostErrorCode(const std::string& baseUrl, const HostUrls& urls) {
    if (baseUrl == urls.primary) return ErrorCodeText(ErrorCode::kPrimaryHostFailed);
    if (baseUrl == urls.cdn) return ErrorCodeText(ErrorCode::kCdnHostFailed);
    if (baseUrl == urls.secondary) return ErrorCodeText(ErrorCode::kSecondaryHostFailed);
    return "";
}

std::string HostClass(const std::string& url, const platform::Settings& s) {
    // An empty setting never matches, so a blank fragment cannot put every URL in its class; a URL
    // matching several settings takes the first class checked.
    auto contains = [&](const std::string& part) { return !part.empty() && url.find(part) != std::string::npos; };
    if (contains(s.primaryHost)) return "1";
    if (contains(s.cdnFragment)) return "2";
    if (contains(s.secondaryFragment)) return "3";
    return "";
}

}  // namespace workflow
