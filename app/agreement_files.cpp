#include "app/agreement_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/debug_log.h"
#include "res/resources.h"
#include "skin/agreement_folder.h"

namespace app {
namespace {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteResourceToFile(int id, std::string_view type, const std::string& path) {
    const auto bytes = res::FindResource(type, id);
    if (bytes.data() == nullptr) return false;
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    const bool written = WriteAll(fd, bytes.data(), bytes.size()) && ::fchmod(fd, 0644) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

int WriteAgreementFiles(const std::string& folder) {
    if (!skin::IsPrivateFolder(folder)) {
        platform::DebugLog("agreement folder %s is not a private folder of this user; the page is not written",
                           folder.c_str());
        return 0;
    }
    int written = 0;
    for (const AgreementFile& file : kAgreementFiles) {
        if (WriteResourceToFile(file.id, file.type, folder + file.name)) ++written;
    }
    return written;
}

}  // namespace app
