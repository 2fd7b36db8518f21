#include "workflow/install_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/beneath.h"
#include "verify/file_digest.h"

namespace workflow {
namespace {

// One file to read: a package or a file of the archive.
struct Item {
    std::size_t order = 0;
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t digest = 0;
    bool package = false;
};

std::optional<Problem> CheckFile(int root, const Item& item, std::atomic<std::uint64_t>* bytesDone) {
    Problem problem;
    problem.path = item.path;
    problem.package = item.package;
    problem.expectedSize = item.size;
    platform::UniqueFd fd = platform::OpenBeneath(root, item.path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        problem.damage = errno == ENOENT ? Damage::kMissing : errno == ELOOP ? Damage::kWrongKind : Damage::kUnreadable;
        return problem;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        problem.damage = Damage::kUnreadable;
        return problem;
    }
    if (!S_ISREG(st.st_mode)) {
        problem.damage = Damage::kWrongKind;
        return problem;
    }
    problem.foundSize = static_cast<std::uint64_t>(st.st_size);
    if (problem.foundSize != item.size) {
        problem.damage = Damage::kSize;
        return problem;
    }
    std::optional<std::uint32_t> digest = verify::ReadFileDigest(fd.Get());
    if (bytesDone != nullptr) *bytesDone += item.size;
    if (!digest) {
        problem.damage = Damage::kUnreadable;
        return problem;
    }
    if (*digest != item.digest) {
        problem.damage = Damage::kDigest;
        return problem;
    }
    return std::nullopt;
}

std::optional<Problem> CheckOther(int root, const extract::WrittenEntry& entry) {
    Problem problem;
    problem.path = entry.path;
    platform::BeneathEntry at = platform::EntryBeneath(root, entry.path);
    struct stat st {};
    if (!at.parent || ::fstatat(at.parent.Get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        problem.damage = errno == ENOENT ? Damage::kMissing : errno == ELOOP ? Damage::kWrongKind : Damage::kUnreadable;
        return problem;
    }
    switch (entry.kind) {
        case extract::EntryKind::kFolder:
            if (!S_ISDIR(st.st_mode)) problem.damage = Damage::kWrongKind;
            else return std::nullopt;
            return problem;
        case extract::EntryKind::kSymlink: {
            if (!S_ISLNK(st.st_mode)) {
                problem.damage = Damage::kWrongKind;
                return problem;
            }
            std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
            ssize_t n = ::readlinkat(at.parent.Get(), at.name.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::string::size_type>(n) != entry.linkTarget.size() ||
                target.compare(0, static_cast<std::size_t>(n), entry.linkTarget) != 0) {
                problem.damage = Damage::kLinkTarget;
                return problem;
            }
            return std::nullopt;
        }
        case extract::EntryKind::kHardlink:
            if (!S_ISREG(st.st_mode)) problem.damage = Damage::kWrongKind;
            else return std::nullopt;
            return problem;
        case extract::EntryKind::kFile:
        case extract::EntryKind::kOther:
            break;
    }
    return std::nullopt;
}

}  // namespace

const char* DamageText(Damage damage) {
    switch (damage) {
        case Damage::kMissing: return "missing";
        case Damage::kWrongKind: return "replaced by something else";
        case Damage::kSize: return "changed size";
        case Damage::kDigest: return "changed content";
        case Damage::kUnreadable: return "cannot be read";
        case Damage::kLinkTarget: return "link points elsewhere";
    }
    return "damaged";
}

std::uint64_t CheckTotalBytes(const InstallManifest& manifest) {
    std::uint64_t total = 0;
    for (const ManifestPackage& p : manifest.packages) total += p.size;
    for (const extract::WrittenEntry& e : manifest.entries) {
        if (e.kind == extract::EntryKind::kFile) total += e.size;
    }
    return total;
}

CheckResult CheckInstall(const std::string& installFolder, const InstallManifest& manifest,
                         std::atomic<std::uint64_t>* bytesDone, unsigned threads) {
    CheckResult result;
    platform::UniqueFd root = platform::OpenFolder(installFolder);
    std::vector<Item> items;
    std::vector<std::pair<std::size_t, Problem>> found;
    std::size_t order = 0;
    for (const ManifestPackage& p : manifest.packages) {
        items.push_back({order++, p.name, p.size, p.digest, true});
        ++result.packages;
    }
    for (const extract::WrittenEntry& e : manifest.entries) {
        if (e.kind == extract::EntryKind::kFile) {
            items.push_back({order++, e.path, e.size, e.digest, false});
            ++result.files;
            continue;
        }
        (e.kind == extract::EntryKind::kFolder ? result.folders : result.links) += 1;
        if (!root) {
            found.emplace_back(order++, Problem{Damage::kMissing, e.path, false, 0, 0});
        } else if (std::optional<Problem> problem = CheckOther(root.Get(), e)) {
            found.emplace_back(order++, std::move(*problem));
        } else {
            ++order;
        }
    }
    for (const Item& item : items) result.bytes += item.size;

    // Large files first, so that one of them does not start last and leave a core idle.
    std::vector<const Item*> queue;
    for (const Item& item : items) queue.push_back(&item);
    std::stable_sort(queue.begin(), queue.end(), [](const Item* a, const Item* b) { return a->size > b->size; });
    std::atomic<std::size_t> next{0};
    const int rootFd = root ? root.Get() : -1;
    auto work = [&](std::vector<std::pair<std::size_t, Problem>>* problems) {
        for (std::size_t i = next++; i < queue.size(); i = next++) {
            const Item& item = *queue[i];
            if (rootFd < 0) {
                problems->emplace_back(item.order, Problem{Damage::kMissing, item.path, item.package, item.size, 0});
            } else if (std::optional<Problem> problem = CheckFile(rootFd, item, bytesDone)) {
                problems->emplace_back(item.order, std::move(*problem));
            }
        }
    };
    threads = std::max(1u, threads);
    std::vector<std::vector<std::pair<std::size_t, Problem>>> perThread(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(work, &perThread[t]);
        } catch (...) {
            break;  // no thread to be had: this one does the work alone
        }
    }
    work(&perThread[0]);
    for (std::thread& worker : workers) worker.join();
    for (auto& list : perThread) {
        for (auto& entry : list) found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : found) result.problems.push_back(std::move(entry.second));
    return result;
}

}  // namespace workflow
