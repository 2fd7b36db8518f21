/*
 * Opens a file without following a final symbolic link, takes a non-blocking exclusive flock on
 * it, and reports whether the lock was held elsewhere.
 */
#include "down/exclusive_open.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace down {

platform::UniqueFd OpenExclusive(const std::string& path, int flags, bool* busy) {
    if (busy != nullptr) *busy = false;
    platform::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (busy != nullptr) *busy = errno == EWOULDBLOCK;
        fd.Reset();
    }
    return fd;
}

}  // namespace down
