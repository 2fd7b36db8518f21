#include "platform/errno_text.h"

#include <cstring>

namespace platform {

std::string ErrnoText(int error) {
    char buffer[256] = {};
    // The GNU strerror_r: its text may be a constant string of its own rather than the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
