#include "tests/sockets/mirrors.h"

namespace socketstest {

Mirrors::Mirrors(int count) {
    for (int i = 0; i < count; ++i) {
        testsupport::PublisherOptions options;
        options.root = root_.path();
        servers_.push_back(std::make_unique<testsupport::PublisherProcess>(options));
    }
}

std::string Mirrors::List(const std::string& path) const {
    std::string list;
    for (const auto& server : servers_) list += server->httpUrl(path) + "\r\n";
    return list;
}

}  // namespace socketstest
