/*
 * Writes a whole buffer through write or pwrite, and both share one loop that retries on EINTR and
 * moves past short writes. The loop hands the count already written to the write function. The
 * pwrite form moves its offset by that count, while the write form ignores it and relies on the
 * file position.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

template <typename WriteFn>
bool WriteLoop(std::string_view bytes, WriteFn write) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(bytes.data() + done, bytes.size() - done, done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;  // a write that takes nothing would never end
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
    return WriteLoop(bytes, [fd](const char* data, std::size_t size, std::size_t) { return ::write(fd, data, size); });
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
    return WriteLoop(bytes, [fd, offset](const char* data, std::size_t size, std::size_t done) {
        // With offset 100 and a first call that takes 4096 bytes, the next call writes at 4196.
        return ::pwrite(fd, data, size, offset + static_cast<off_t>(done));
    });
}

}  // namespace platform
