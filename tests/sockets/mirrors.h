#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"

namespace socketstest {

// Several publisher simulators serving one folder, each on its own loopback ports.
class Mirrors {
public:
    explicit Mirrors(int count);
    testsupport::PublisherProcess& operator[](std::size_t i) { return *servers_[i]; }
    const std::filesystem::path& root() const { return root_.path(); }
    std::string Url(std::size_t i, const std::string& path) const { return servers_[i]->httpUrl(path); }
    // "url\r\n" for every mirror, in order.
    std::string List(const std::string& path) const;

private:
    testsupport::TempDir root_;
    std::vector<std::unique_ptr<testsupport::PublisherProcess>> servers_;
};

}  // namespace socketstest
