#pragma once
#include <sys/types.h>

#include <string_view>

namespace platform {

// Writes all of `bytes` to `fd`, going on after short writes and EINTR. False on any other
// failure (errno tells which) or when the file takes no more bytes (errno ENOSPC).
bool WriteAll(int fd, std::string_view bytes);

// The same at `offset` with pwrite, leaving the file position alone.
bool WriteAllAt(int fd, std::string_view bytes, off_t offset);

}  // namespace platform
