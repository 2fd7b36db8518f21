#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// Opening files below a folder handle so that no symbolic link, wherever it stands and whenever
// it was made, can lead a write outside that folder. The folder itself is trusted as given (links
// in its own path are the user's choice); every step below it must be a real folder or file.
// Relative paths only: "." and empty components are ignored; "/" at the start or ".." refuses
// with EXDEV. Failures return an invalid handle with errno set (ELOOP when a step is a link).

// The folder at `path`, opened as a handle for the calls below.
UniqueFd OpenFolder(const std::string& path);

// `relative` below `folder`, opened with open(2) `flags` (O_NOFOLLOW and O_CLOEXEC always added)
// and `mode` for a created file. openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the
// kernel has it, otherwise OpenBeneathByWalk.
UniqueFd OpenBeneath(int folder, std::string_view relative, int flags, mode_t mode = 0);

// The same, one component at a time with openat and O_NOFOLLOW, for kernels without openat2.
UniqueFd OpenBeneathByWalk(int folder, std::string_view relative, int flags, mode_t mode = 0);

// Creates the missing folders of `relative` below `folder` (with `mode`, less the umask) and
// opens the last one; an existing level must be a real folder. An empty `relative` opens `folder`
// again.
UniqueFd MakeFoldersBeneath(int folder, std::string_view relative, mode_t mode);

// The last component of `relative` and the folder that holds it, opened below `folder`; the
// *at() calls on (parent, name) then act on that entry itself, never on what a link there names.
struct BeneathEntry {
    UniqueFd parent;
    std::string name;
};
// `createFolders` makes missing levels (mode 0777 less the umask, as mkdir -p). An invalid parent
// on failure.
BeneathEntry EntryBeneath(int folder, std::string_view relative, bool createFolders = false);

// Removes whatever non-folder stands at (parent, name): a file or a link, never what it points
// to. True when nothing is left there.
bool RemoveNonFolderAt(int parent, const std::string& name);

// Size of the regular file at (parent, name), -1 when there is none (a link counts as none).
long long RegularFileSizeAt(int parent, const std::string& name);

// The whole regular file at `relative` below `folder`. False with errno set when it cannot be
// read (ENOENT when it is missing, ELOOP when a link stands on the way or at its name).
bool ReadWholeBeneath(int folder, std::string_view relative, std::string* out);

}  // namespace platform
