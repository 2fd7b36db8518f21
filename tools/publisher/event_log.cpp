/*
 * Appends each analytics request, as head, body and end marker, to one file, one writer at a time
 * under a mutex.
 */
#include "tools/publisher/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/write_all.h"
#include "tools/publisher/event_record.h"
#include "tools/publisher/request_head.h"

namespace publisher {
bool EventLog::Append(const httplib::Request& request) {
    if (!enabled()) return true;
    const std::string record = RequestHead(request) + request.body + std::string(kEventRecordEnd);
    std::lock_guard lock(mutex_);
    // The file is opened for each record with O_APPEND, so records land at its end and a removed
    // file is created again.
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = platform::WriteAll(fd, record);
    return close(fd) == 0 && written;
}

}  // namespace publisher
