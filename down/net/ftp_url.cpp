#include "down/net/ftp_url.h"

#include "down/net/url.h"

namespace down::net {
namespace {

constexpr std::size_t kSchemeLength = 6;  // "ftp://"
constexpr std::size_t kMaxHostOrPath = 1023;
constexpr std::size_t kMaxUserOrPassword = 259;

}  // namespace

int SplitUrl(std::string_view url, std::string* host, int* port, std::string* path, std::string* user,
             std::string* password) {
    // The first six characters are skipped as the scheme; six or fewer leave no host.
    if (url.size() <= kSchemeLength) return -1;
    const std::string_view rest = url.substr(kSchemeLength);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return -1;
    std::string_view hostPart = rest.substr(0, slash);
    // The path keeps its leading "/".
    const std::string_view pathPart = rest.substr(slash);

    std::string_view userPart = kFtpDefaultUser;
    std::string_view passwordPart = kFtpDefaultPassword;
    // Credentials precede the first '@' of the host part: "bob:pw@h:2121/a" gives user "bob",
    // password "pw", host "h", port 2121, path "/a"; without a colon only the user is replaced.
    if (const std::size_t at = hostPart.find('@'); at != std::string_view::npos) {
        const std::string_view info = hostPart.substr(0, at);
        hostPart = hostPart.substr(at + 1);
        const std::size_t colon = info.find(':');
        userPart = info.substr(0, colon);
        if (colon != std::string_view::npos) passwordPart = info.substr(colon + 1);
    }
    int portNumber = 21;
    if (!SplitHostPort(hostPart, 21, &hostPart, &portNumber)) return -1;
    if (hostPart.size() > kMaxHostOrPath || pathPart.size() > kMaxHostOrPath || userPart.size() > kMaxUserOrPassword ||
        passwordPart.size() > kMaxUserOrPassword) {
        return -1;
    }
    *host = hostPart;
    *port = portNumber;
    *path = pathPart;
    *user = userPart;
    *password = passwordPart;
    return 0;
}

}  // namespace down::net
