// The URL splitters: scheme, http host/port/path, ftp user/password/host/port/path.
#include "down/net/ftp_url.h"
#include "down/net/url.h"
#include "tests/fuzz/fuzz_kit.h"

namespace net = down::net;
using fuzzkit::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url = fuzzkit::Text(data, size);
    const int scheme = net::JudgeProtocol(url);
    Require(scheme >= net::kSchemeOther && scheme <= net::kSchemeHttps, "a scheme code is one of four");

    std::string host = "untouched", path = "untouched", user = "untouched", password = "untouched";
    int port = -7;
    if (net::SplitHttpUrl(url, &host, &port, &path) == 1) {
        Require(host.size() <= 1023 && path.size() <= 1023, "host and path fit their buffers");
        Require(!path.empty() && path.front() == '/', "a path starts with a slash");
        Require(port >= 1 && port <= 65535, "a port is a port");
        Require(host.find('/') == std::string::npos, "a host holds no slash");
    } else {
        Require(host == "untouched" && path == "untouched" && port == -7, "a refused URL writes nothing");
    }

    host = path = "untouched";
    port = -7;
    if (net::SplitUrl(url, &host, &port, &path, &user, &password) == 0) {
        Require(host.size() <= 1023 && path.size() <= 1023, "host and path fit their buffers");
        Require(user.size() <= 259 && password.size() <= 259, "user and password fit their buffers");
        Require(!path.empty() && path.front() == '/', "a path starts with a slash");
        Require(port >= 1 && port <= 65535, "a port is a port");
    } else {
        Require(host == "untouched" && path == "untouched" && port == -7, "a refused URL writes nothing");
    }

    int any = 0;
    if (net::ParsePort(url, &any)) {
        Require(any >= 1 && any <= 65535 && url.size() <= 7, "a port has 1 to 7 digits and is a port");
    }
    return 0;
}
