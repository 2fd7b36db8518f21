#pragma once
#include <string>

#include "platform/settings.h"

namespace workflow {

// The base URLs of the three download hosts, in ring order, and the two plain-HTTP forms
// that serve only the version file.
struct HostUrls {
    std::string primary;        // "https://" + primary host + "/en_my/"
    std::string cdn;            // "https://" + CDN host + "/"
    std::string secondary;      // "https://" + secondary host + "/en_my/"
    std::string primaryHttp;    // "http://" + primary host + "/en_my/"
    std::string secondaryHttp;  // "http://" + secondary host + "/en_my/"
};

HostUrls MakeHostUrls(const platform::Settings& settings = platform::CurrentSettings());

// The ring primary -> CDN -> secondary -> primary; an unknown base URL has no next host ("").
std::string NextHost(const std::string& current, const HostUrls& urls);

// "11" primary, "13" CDN, "12" secondary, "" for anything else (whole-string comparison).
std::string HostErrorCode(const std::string& baseUrl, const HostUrls& urls);

// "1" when the URL names the primary host, else "2" for the CDN fragment, else "3" for the
// secondary fragment, else "" (plain substring search, in that order).
std::string HostClass(const std::string& url, const platform::Settings& settings = platform::CurrentSettings());

}  // namespace workflow
