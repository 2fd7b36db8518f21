#include "extract/entries/pending_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <string_view>

#include "extract/entries/entry_path.h"
#include "platform/beneath.h"

namespace extract {
namespace {

constexpr const char* kLeaves = "link target leaves the output folder";
constexpr const char* kThroughLink = "link target passes through a link";

bool IsSymlinkOnDisk(int root, const std::string& path) {
    struct stat st {};
    return ::fstatat(root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool IsPendingSymlink(const std::string& path, const std::vector<PendingLink>& links) {
    for (const PendingLink& other : links) {
        if (other.symbolic && other.stored == path) {
            return true;
        }
    }
    return false;
}

// Follows `path` component by component from the folder `start` (components, already checked),
// the way the system will: ".." climbs, and every level reached must be no link. Null when it
// stays inside.
const char* Walk(int root, std::vector<std::string> start, std::string_view path,
                 const std::vector<PendingLink>& links) {
    std::vector<std::string>& levels = start;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (levels.empty()) {
                return kLeaves;
            }
            levels.pop_back();
            continue;
        }
        levels.emplace_back(part);
        std::string reached;
        for (const std::string& level : levels) {
            reached += reached.empty() ? level : "/" + level;
        }
        if (IsPendingSymlink(reached, links) || IsSymlinkOnDisk(root, reached)) {
            return kThroughLink;
        }
    }
    return nullptr;
}

}  // namespace

const char* RefuseLink(int root, const PendingLink& link, const std::vector<PendingLink>& links) {
    if (!link.symbolic) {
        const std::string source = StoredPath(link.target);
        if (!IsContainedPath(source)) {
            return kLeaves;
        }
        if (const char* why = Walk(root, {}, source, links)) {
            return why;
        }
        platform::BeneathEntry at = platform::EntryBeneath(root, source);
        struct stat st {};
        bool regular = at.parent && ::fstatat(at.parent.Get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(st.st_mode);
        return regular ? nullptr : "link target is not a file inside the output folder";
    }
    if (link.target.empty() || link.target.front() == '/') {
        return kLeaves;
    }
    // The link's own folder first: it must be reachable without a link too.
    const std::size_t slash = link.stored.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : link.stored.substr(0, slash);
    if (const char* why = Walk(root, {}, folder, links)) {
        return why;
    }
    std::vector<std::string> start;
    for (std::size_t from = 0; from < folder.size();) {
        const std::size_t end = std::min(folder.find('/', from), folder.size());
        start.push_back(folder.substr(from, end - from));
        from = end + 1;
    }
    return Walk(root, std::move(start), link.target, links);
}

int MakeLinkAt(int root, const PendingLink& link, int parent, const std::string& name) {
    if (link.symbolic) {
        return ::symlinkat(link.target.c_str(), parent, name.c_str()) == 0 ? 0 : errno;
    }
    platform::BeneathEntry source = platform::EntryBeneath(root, StoredPath(link.target));
    if (!source.parent) {
        return errno;
    }
    // Without AT_SYMLINK_FOLLOW: a link at the source would be linked itself, never followed.
    return ::linkat(source.parent.Get(), source.name.c_str(), parent, name.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace extract
