#include "tools/publisher/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tools/publisher/event_record.h"
#include "tools/publisher/request_head.h"

namespace publisher {
namespace {

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool EventLog::Append(const httplib::Request& request) {
    if (!enabled()) return true;
    const std::string record = RequestHead(request) + request.body + std::string(kEventRecordEnd);
    std::lock_guard lock(mutex_);
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, record);
    return close(fd) == 0 && written;
}

}  // namespace publisher
