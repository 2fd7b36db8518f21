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

// The same for the file at `relative` below the folder handle `folder`: the folders on the way
// must be real folders (no symbolic link at any step), the temporary file is created new, and a
// link standing at the file's name is replaced, never followed.
bool ReplaceFileBeneath(int folder, std::string_view relative, std::string_view bytes, mode_t mode);

}  // namespace platform
