#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

// Replaces the file at `path` with `bytes` as a whole: they are written to "<path>.tmp<pid>"
// (created with `mode`, less the umask) which is then renamed over `path`, so a file at `path`
// is always complete and a link there is replaced, not followed. Short writes and interrupted
// writes are continued. On failure the temporary file is removed and `path` is left as it was.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace platform
