#include "workflow/install_check.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/beneath.h"
#include "verify/digest_lanes.h"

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

// Files this large are read first, largest first: each is one long sequential read, and none of
// them must start last and leave the other cores idle. Smaller ones follow in disk order.
constexpr std::uint64_t kLargeFile = 8u << 20;

// Small files are opened this many at a time and read in the order they lie on the disk.
constexpr std::size_t kBatch = 32;

// The physical place of a file's first byte (FIEMAP), else its inode number, which file systems
// hand out roughly in the order they place files; 0 when neither can be had.
std::uint64_t DiskPlace(int fd) {
    alignas(fiemap) unsigned char query[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(query);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 1;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1) {
        return map->fm_extents[0].fe_physical;
    }
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// Runs `work(thread index)` on `threads` threads (this one among them), all joined on return.
template <typename Work>
void OnThreads(unsigned threads, Work&& work) {
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(work, t);
        } catch (...) {
            break;  // no thread to be had: the others do the work
        }
    }
    work(0u);
    for (std::thread& worker : workers) worker.join();
}

// Opens a file to check: a problem instead when it is missing, not a regular file or of another size.
std::optional<Problem> OpenToCheck(int root, const Item& item, platform::UniqueFd* fd) {
    Problem problem;
    problem.path = item.path;
    problem.package = item.package;
    problem.expectedSize = item.size;
    *fd = platform::OpenBeneath(root, item.path, O_RDONLY | O_NONBLOCK);
    if (!*fd) {
        problem.damage = errno == ENOENT ? Damage::kMissing : errno == ELOOP ? Damage::kWrongKind : Damage::kUnreadable;
        return problem;
    }
    struct stat st {};
    if (::fstat(fd->Get(), &st) != 0) {
        problem.damage = Damage::kUnreadable;
    } else if (!S_ISREG(st.st_mode)) {
        problem.damage = Damage::kWrongKind;
    } else if (static_cast<std::uint64_t>(st.st_size) != item.size) {
        problem.foundSize = static_cast<std::uint64_t>(st.st_size);
        problem.damage = Damage::kSize;
    } else {
        return std::nullopt;
    }
    fd->Reset();
    return problem;
}

std::optional<Problem> Judge(const Item& item, std::optional<std::uint32_t> digest) {
    if (digest && *digest == item.digest) return std::nullopt;
    return Problem{digest ? Damage::kDigest : Damage::kUnreadable, item.path, item.package, item.size, item.size};
}

// Hands the files out to the checking threads: the large ones spread evenly over them, so that no
// thread holds them all in its lanes while the others run out of work.
class CheckQueue {
public:
    CheckQueue(std::vector<const Item*> large, std::vector<const Item*> small, unsigned threads)
        : large_(std::move(large)),
          small_(std::move(small)),
          cap_(std::max<std::size_t>(1, (large_.size() + threads - 1) / threads)) {}

    // A large file for a thread that holds `largeHeld` of them, while it may have more (or
    // nothing else is left); null otherwise.
    const Item* TakeLarge(std::size_t largeHeld) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (nextLarge_ == large_.size() || (largeHeld >= cap_ && nextSmall_ < small_.size())) return nullptr;
        return large_[nextLarge_++];
    }
    // The next few small files (in the manifest's order, which is the order they were written).
    std::vector<const Item*> TakeSmall() {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t from = nextSmall_;
        nextSmall_ = std::min(small_.size(), nextSmall_ + kBatch);
        return {small_.begin() + static_cast<std::ptrdiff_t>(from),
                small_.begin() + static_cast<std::ptrdiff_t>(nextSmall_)};
    }

private:
    std::mutex mutex_;
    const std::vector<const Item*> large_, small_;
    const std::size_t cap_;
    std::size_t nextLarge_ = 0, nextSmall_ = 0;
};

struct Opened {
    const Item* item = nullptr;
    platform::UniqueFd fd;
    std::uint64_t place = 0;
};

// One checking thread: keeps its digest lanes full from the queue until it is empty.
void CheckFromQueue(int root, CheckQueue& queue, std::atomic<std::uint64_t>* bytesDone,
                    std::vector<std::pair<std::size_t, Problem>>* problems) {
    verify::DigestLanes lanes;
    Opened held[verify::DigestLanes::kLanes];
    std::vector<Opened> batch;  // small files opened, the next one last
    std::size_t largeHeld = 0;
    // Opens `item` for checking; false (its problem noted) when it cannot be read as listed.
    auto open = [&](const Item* item, Opened* into) {
        if (root < 0) {
            problems->emplace_back(item->order, Problem{Damage::kMissing, item->path, item->package, item->size, 0});
            return false;
        }
        if (std::optional<Problem> problem = OpenToCheck(root, *item, &into->fd)) {
            problems->emplace_back(item->order, std::move(*problem));
            return false;
        }
        into->item = item;
        return true;
    };
    auto next = [&](Opened* into) {
        while (const Item* item = queue.TakeLarge(largeHeld)) {
            if (open(item, into)) return true;
        }
        while (batch.empty()) {
            std::vector<const Item*> items = queue.TakeSmall();
            if (items.empty()) return false;
            for (const Item* item : items) {
                Opened opened;
                if (!open(item, &opened)) continue;
                opened.place = DiskPlace(opened.fd.Get());
                batch.push_back(std::move(opened));
            }
            std::stable_sort(batch.begin(), batch.end(),
                             [](const Opened& a, const Opened& b) { return a.place > b.place; });
        }
        *into = std::move(batch.back());
        batch.pop_back();
        return true;
    };
    for (;;) {
        while (lanes.Busy() < verify::DigestLanes::kLanes) {
            std::size_t slot = 0;
            while (held[slot].item != nullptr) ++slot;
            if (!next(&held[slot])) break;
            lanes.Add(held[slot].fd.Get(), slot);
            if (held[slot].item->size >= kLargeFile) ++largeHeld;
        }
        if (lanes.Busy() == 0) return;
        lanes.Step([&](std::size_t slot, std::optional<std::uint32_t> digest) {
            const Item& item = *held[slot].item;
            if (bytesDone != nullptr) *bytesDone += item.size;
            if (std::optional<Problem> problem = Judge(item, digest))
                problems->emplace_back(item.order, std::move(*problem));
            if (item.size >= kLargeFile) --largeHeld;
            held[slot] = {};
        });
    }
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
        case extract::EntryKind::kOther: break;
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

    threads = threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads;
    const int rootFd = root ? root.Get() : -1;
    std::vector<const Item*> large, small;
    for (const Item& item : items) (item.size >= kLargeFile ? large : small).push_back(&item);
    std::stable_sort(large.begin(), large.end(), [](const Item* a, const Item* b) { return a->size > b->size; });
    CheckQueue work(std::move(large), std::move(small), threads);
    std::vector<std::vector<std::pair<std::size_t, Problem>>> perThread(threads);
    OnThreads(threads, [&](unsigned t) { CheckFromQueue(rootFd, work, bytesDone, &perThread[t]); });
    for (auto& list : perThread) {
        for (auto& entry : list) found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : found) result.problems.push_back(std::move(entry.second));
    return result;
}

}  // namespace workflow
