/*
 * Opens and makes entries below a folder handle without following symbolic links. Each relative
 * path is first split into components, refusing an absolute path or "..". OpenBeneath tries
 * openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, and falls back to a walk that opens each
 * level with O_DIRECTORY and O_NOFOLLOW. A kernel without openat2 is remembered process-wide, so
 * later calls go straight to the walk. MakeFoldersBeneath and EntryBeneath use the same splitting
 * and hand back the handles and (parent, name) pairs that the *at() calls below need.
 */
#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace platform {
namespace {

// Adding O_NOFOLLOW to O_DIRECTORY makes a link at any level fail instead of being followed.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components of `relative` without "." and empty ones; false for an absolute path or "..".
bool SplitRelative(std::string_view relative, std::vector<std::string_view>* parts) {
    if (!relative.empty() && relative.front() == '/') {
        return false;
    }
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        std::string_view part = relative.substr(0, slash);
        // With no slash left, the last part is taken and the loop ends.
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return false;
        }
        parts->push_back(part);
    }
    return true;
}

UniqueFd Fail(int error) {
    errno = error;
    return UniqueFd();
}

// -1 with ENOSYS when this kernel has no openat2.
int OpenAt2(int folder, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    // The mode is passed only when a file can be created, since openat2 rejects a nonzero mode
    // otherwise.
    how.mode = (flags & (O_CREAT | __O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    // EAGAIN: a rename raced with the lookup; a few tries, then the caller sees the failure.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
        if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    return static_cast<int>(fd);
}

// A stale false here costs only one more failed openat2 call, so relaxed ordering is enough.
std::atomic<bool> g_noOpenat2{false};

// The folder `name` in `at`; a link there fails with ELOOP (O_DIRECTORY alone would say ENOTDIR).
UniqueFd OpenLevel(int at, const std::string& name) {
    UniqueFd level(::openat(at, name.c_str(), kFolderFlags));
    // On ENOTDIR, fstatat tells a link apart from a plain file, so that callers can see ELOOP.
    if (!level && errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            errno = ELOOP;
        } else {
            errno = ENOTDIR;
        }
    }
    return level;
}

}  // namespace

UniqueFd OpenFolder(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenBeneath(int folder, std::string_view relative, int flags, mode_t mode) {
    std::vector<std::string_view> parts;
    if (!SplitRelative(relative, &parts)) {
        return Fail(EXDEV);
    }
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        // A path made only of "." or empty components opens `folder` itself.
        const std::string path = parts.empty() ? std::string(".") : std::string(relative);
        const int fd = OpenAt2(folder, path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        // ENOSYS: an older kernel; EPERM: a sandbox that filters the call. The walk answers then.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return UniqueFd(fd);
        }
        // Only ENOSYS is remembered; after EPERM every call tries openat2 again.
        if (errno == ENOSYS) {
            g_noOpenat2.store(true, std::memory_order_relaxed);
        }
    }
    return OpenBeneathByWalk(folder, relative, flags, mode);
}

UniqueFd OpenBeneathByWalk(int folder, std::string_view relative, int flags, mode_t mode) {
    std::vector<std::string_view> parts;
    if (!SplitRelative(relative, &parts)) {
        return Fail(EXDEV);
    }
    if (parts.empty()) {
        return UniqueFd(::openat(folder, ".", flags | O_CLOEXEC, mode));
    }
    UniqueFd level;
    int at = folder;
    // Every level but the last is opened here; OpenLevel reads `at` before the assignment closes
    // the previous level.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        level = OpenLevel(at, std::string(parts[i]));
        if (!level) {
            return UniqueFd();
        }
        at = level.Get();
    }
    // The last component gets O_NOFOLLOW, so a link standing at the name fails instead of being
    // followed.
    return UniqueFd(::openat(at, std::string(parts.back()).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

UniqueFd MakeFoldersBeneath(int folder, std::string_view relative, mode_t mode) {
    std::vector<std::string_view> parts;
    if (!SplitRelative(relative, &parts)) {
        return Fail(EXDEV);
    }
    // It starts from a fresh handle on `folder`, so the result is always the caller's to own, even
    // for an empty path.
    UniqueFd level(::openat(folder, ".", kFolderFlags));
    for (std::string_view part : parts) {
        if (!level) {
            return UniqueFd();
        }
        const std::string name(part);
        // Another writer may make the same level meanwhile; what stands there must be a folder.
        if (::mkdirat(level.Get(), name.c_str(), mode) != 0 && errno != EEXIST) {
            return UniqueFd();
        }
        // A failed open is caught at the top of the next pass; after the last part it is returned
        // invalid, with errno set.
        level = OpenLevel(level.Get(), name);
    }
    return level;
}

BeneathEntry EntryBeneath(int folder, std::string_view relative, bool createFolders) {
    std::vector<std::string_view> parts;
    const bool relativeOk = SplitRelative(relative, &parts);
    if (!relativeOk || parts.empty()) {
        // An empty path is EINVAL and an absolute path or ".." is EXDEV.
        errno = relativeOk ? EINVAL : EXDEV;
        return {};
    }
    std::string folders;
    // For "a/b/c" this builds "a/b/" as the parent path, and the name is "c".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        folders.append(parts[i]).push_back('/');
    }
    BeneathEntry entry;
    entry.parent = createFolders ? MakeFoldersBeneath(folder, folders, 0777)
                                 : OpenBeneath(folder, folders, O_RDONLY | O_DIRECTORY);
    entry.name = parts.back();
    return entry;
}

bool RemoveNonFolderAt(int parent, const std::string& name) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already missing counts as removed.
        return errno == ENOENT;
    }
    // A file's own write bits do not guard its removal, only its folder's.
    return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
}

long long RegularFileSizeAt(int parent, const std::string& name) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return static_cast<long long>(st.st_size);
}

bool ReadWholeBeneath(int folder, std::string_view relative, std::string* out) {
    UniqueFd file = OpenBeneath(folder, relative, O_RDONLY);
    if (!file) {
        return false;
    }
    out->clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        // EINTR reads are retried; on any other error, `out` keeps whatever was read so far.
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (n > 0) {
            out->append(buffer, static_cast<std::size_t>(n));
        }
    }
}

}  // namespace platform
