/*
 * Removes an install from its folder, resolving every path beneath an open folder handle so that
 * no link is followed. Uninstall gathers the manifest's packages, its written entries and the
 * channel file, and removes the files among them. It then empties the status folder through Walk
 * and tries the gathered folders deepest first, so each parent is empty when its turn comes. The
 * files still present are walked and reported as kept, and the install folder itself goes only
 * when none remain. Last come the desktop shortcut, the settings marks when no other live install
 * holds them, and ForgetInstall.
 */
#include "workflow/uninstall.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include "platform/beneath.h"
#include "workflow/channel_file.h"
#include "workflow/desktop_entry.h"
#include "workflow/install_folder.h"
#include "workflow/install_record.h"
#include "workflow/registry_store.h"

namespace workflow {
namespace {

// closedir also closes the descriptor that fdopendir took over, so the stream owns exactly one
// descriptor.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

constexpr char kStatusFolderName[] = "tmp_download";

// Counts slashes, so "a/b/c" gives 2 and "a" gives 0; the count only orders folders deeper-first.
std::size_t Depth(const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Calls `visit(relative, isFolder)` for everything below the folder handle `folder`, deepest
// first; links are reported, never entered.
template <typename Visit>
void Walk(int folder, const std::string& prefix, Visit&& visit) {
    // fdopendir takes ownership of its descriptor, so the caller's `folder` is reopened as a copy;
    // otherwise closing the stream would close the caller's handle.
    int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return;
    }
    // The listing is read in full and the stream closed before any visit runs, so removals made by
    // `visit` never change a listing still being read.
    std::vector<std::pair<std::string, bool>> names;
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // An entry that vanished or cannot be stat'ed is skipped. With AT_SYMLINK_NOFOLLOW, a link
        // to a folder counts as a non-folder.
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        names.emplace_back(name, S_ISDIR(st.st_mode));
    }
    dir.reset();
    for (const auto& [name, isFolder] : names) {
        if (isFolder) {
            // O_NOFOLLOW keeps a link swapped in after the stat from being entered. If the open
            // fails, the subtree is skipped but the folder itself is still visited.
            platform::UniqueFd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub) Walk(sub.Get(), prefix + name + "/", visit);
        }
        // Children come before their folder: a folder "a" holding "b" yields "a/b" and then "a".
        visit(prefix + name, isFolder);
    }
}

// Removes a file or link at `relative`; true when nothing is there afterwards.
bool RemoveEntry(int root, const std::string& relative, std::size_t* removed) {
    // ENOENT at any step counts as success, since nothing is there. A folder at the path returns
    // false, and the caller lists it as failed.
    platform::BeneathEntry at = platform::EntryBeneath(root, relative);
    if (!at.parent) return errno == ENOENT;
    struct stat st {};
    if (::fstatat(at.parent.Get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return false;
    if (::unlinkat(at.parent.Get(), at.name.c_str(), 0) != 0) return errno == ENOENT;
    ++*removed;
    return true;
}

// AT_REMOVEDIR fails on a folder that still holds anything, so a folder with the player's files
// stays. Any failure returns false.
bool RemoveFolderIfEmpty(int root, const std::string& relative, std::size_t* removed) {
    platform::BeneathEntry at = platform::EntryBeneath(root, relative);
    if (!at.parent) return false;
    if (::unlinkat(at.parent.Get(), at.name.c_str(), AT_REMOVEDIR) != 0) return false;
    ++*removed;
    return true;
}

// "a/b/c.txt" inserts "a" and "a/b"; a name without a slash inserts nothing.
void AddWithParents(const std::string& path, std::set<std::string>* folders) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        folders->insert(path.substr(0, slash));
    }
}

}  // namespace

UninstallResult Uninstall(const std::string& installFolder, const InstallManifest& manifest) {
    UninstallResult result;
    const std::string folder = WithSeparator(installFolder);
    // When the folder cannot be opened, its full path is the only failure and nothing is removed.
    platform::UniqueFd root = platform::OpenFolder(folder);
    if (!root) {
        result.failed.push_back(folder);
        return result;
    }
    std::vector<std::string> files;
    std::set<std::string> folders;
    for (const ManifestPackage& p : manifest.packages) files.push_back(p.name);
    files.push_back(ChannelFilePath(""));
    for (const extract::WrittenEntry& e : manifest.entries) {
        if (e.kind == extract::EntryKind::kFolder) {
            folders.insert(e.path);
        } else {
            files.push_back(e.path);
        }
    }
    // Parents are gathered even when the removal fails, so folders the manifest never listed are
    // still tried later.
    for (const std::string& file : files) {
        AddWithParents(file, &folders);
        if (!RemoveEntry(root.Get(), file, &result.removed)) result.failed.push_back(file);
    }
    // The status folder is the installer's own: everything in it goes.
    if (platform::UniqueFd status = platform::OpenBeneath(root.Get(), kStatusFolderName, O_RDONLY | O_DIRECTORY)) {
        // Everything under the status folder goes, whether or not the manifest lists it. A
        // subfolder that cannot be emptied is recorded as failed.
        Walk(status.Get(), std::string(kStatusFolderName) + "/", [&](const std::string& relative, bool isFolder) {
            bool gone = isFolder ? RemoveFolderIfEmpty(root.Get(), relative, &result.removed)
                                 : RemoveEntry(root.Get(), relative, &result.removed);
            if (!gone) result.failed.push_back(relative);
        });
        if (!RemoveFolderIfEmpty(root.Get(), kStatusFolderName, &result.removed)) {
            result.failed.push_back(kStatusFolderName);
        }
    }
    // Deepest first, so a folder is empty by the time its parent is tried; one the player still
    // has files in stays.
    std::vector<std::string> ordered(folders.begin(), folders.end());
    // Deepest first, and ties keep the set's sorted order: {"a","a/b","c"} becomes "a/b","a","c".
    // Failures here are not recorded, because a folder left non-empty is meant to stay.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
    for (const std::string& f : ordered) RemoveFolderIfEmpty(root.Get(), f, &result.removed);

    // Only files are listed as kept; empty leftover folders are not.
    Walk(root.Get(), "", [&](const std::string& relative, bool isFolder) {
        if (!isFolder) result.kept.push_back(relative);
    });
    std::sort(result.kept.begin(), result.kept.end());
    root.Reset();
    // rmdir also fails while an empty subfolder remains, and then the folder is neither counted
    // nor listed as failed.
    if (result.kept.empty() && ::rmdir(folder.c_str()) == 0) ++result.removed;

    result.outside = RemoveDesktopShortcut(folder);
    // The marks stay only when they name another install that is still there.
    const std::string marked = ReadRegistryValue("Morvane");
    // The marks are removed when the value is empty, names this folder, or names a folder where no
    // manifest can be read.
    if (marked.empty() || WithSeparator(marked) == folder || !ReadManifest(marked)) {
        result.marksRemoved = RemoveInstallMarks();
    }
    ForgetInstall(folder);
    return result;
}

}  // namespace workflow
