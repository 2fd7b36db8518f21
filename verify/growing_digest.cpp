/*
 * Follows one file as a downloader appends to it and digests it on a thread of its own. The thread
 * waits for the first of several paths to exist, opens it once and records its device and inode.
 * It then preads the file as it grows, up to the announced size. Progress and the final digest are
 * published under the mutex, and the condition variable wakes both the thread's pauses and a
 * waiting DigestOf. DigestOf accepts only that same file at the announced size, with the writer's
 * rewrite count unchanged since Start.
 */
#include "verify/growing_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"
#include "verify/running_digest.h"

namespace verify {
namespace {

// Poll interval while no path exists yet or the file has not grown.
constexpr std::chrono::milliseconds kPause{10};
constexpr std::size_t kReadBytes = 1u << 20;

}  // namespace

struct GrowingFileDigest::State {
    std::vector<std::string> paths;
    std::uint64_t size = 0;
    std::function<std::uint64_t()> rewrites;
    std::uint64_t rewritesAtStart = 0;
    std::thread thread;

    // Guards the fields from here down to result; file is used only by the thread.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool ended = false;
    bool opened = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t digested = 0;
    std::optional<std::uint32_t> result;  // set once the whole file was digested

    // Thread only.
    platform::UniqueFd file;

    void Run();
    bool Open();
    bool Follow();
    // Waits a little for the file to grow; false once stopping.
    bool Pause() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, kPause, [this] { return stopping; });
        return !stopping;
    }
};

bool GrowingFileDigest::State::Open() {
    for (;;) {
        for (const auto& path : paths) {
            // O_NOFOLLOW makes a symbolic link fail the open. Any failure but a missing path ends
            // the following instead of trying the next name.
            platform::UniqueFd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (!opened) {
                if (errno == ENOENT) continue;
                return false;
            }
            struct stat info {};
            if (::fstat(opened.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
            file = std::move(opened);
            {
                std::lock_guard lock(mutex);
                this->opened = true;
                device = info.st_dev;
                inode = info.st_ino;
            }
            changed.notify_all();
            return true;
        }
        if (!Pause()) return false;
    }
}

// Digests the file's bytes in order as they arrive; false when it shrank below what was read
// (the download started over), a read failed, or stopping.
bool GrowingFileDigest::State::Follow() {
    RunningDigest digest(size);
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBytes]);
    std::uint64_t at = 0;
    while (at < size) {
        struct stat info {};
        if (::fstat(file.Get(), &info) != 0) return false;
        const auto now = static_cast<std::uint64_t>(info.st_size);
        // Shrunk below what was read: the download started over, so nothing digested counts.
        if (now < at) return false;
        if (now == at) {
            if (!Pause()) return false;
            continue;
        }
        // Bytes past the announced size are never read. With 3 MiB announced and 1.5 MiB on disk,
        // preads of 1 MiB and 0.5 MiB follow, then pauses until it grows.
        const std::uint64_t end = std::min(now, size);
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kReadBytes));
        const ssize_t got = ::pread(file.Get(), buffer.get(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        digest.Add(buffer.get(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
        std::lock_guard lock(mutex);
        // Stop is seen after each chunk as well as in Pause, so the destructor's join does not
        // wait for the rest of the file.
        if (stopping) return false;
        digested = at;
    }
    std::lock_guard lock(mutex);
    // Exactly size bytes were added, so Result has a value; a size of 0 skips the loop and yields
    // the seed 0.
    result = digest.Result();
    return result.has_value();
}

void GrowingFileDigest::State::Run() {
    try {
        if (Open()) Follow();
    } catch (...) {
        // Nothing digested counts: the check reads the file itself.
    }
    {
        // Set on every way out, exceptions included, so a DigestOf waiting for the end wakes at
        // once.
        std::lock_guard lock(mutex);
        ended = true;
    }
    changed.notify_all();
}

std::unique_ptr<GrowingFileDigest> GrowingFileDigest::Start(const std::vector<std::string>& paths, std::uint64_t size,
                                                            std::function<std::uint64_t()> rewrites) {
    if (paths.empty() || !rewrites) return nullptr;
    try {
        auto state = std::make_unique<State>();
        state->paths = paths;
        state->size = size;
        state->rewrites = std::move(rewrites);
        state->rewritesAtStart = state->rewrites();
        State* running = state.get();
        // The State is owned by self before the thread starts, so if std::thread throws,
        // destroying self finds nothing to join. The raw pointer stays valid because the
        // destructor joins before state_ is freed.
        std::unique_ptr<GrowingFileDigest> self(new GrowingFileDigest(std::move(state)));
        running->thread = std::thread([running] { running->Run(); });
        return self;
    } catch (...) {
        return nullptr;
    }
}

GrowingFileDigest::GrowingFileDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}

GrowingFileDigest::~GrowingFileDigest() {
    Stop();
    if (state_->thread.joinable()) state_->thread.join();
}

void GrowingFileDigest::Stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
}

std::optional<std::uint32_t> GrowingFileDigest::DigestOf(const std::string& path,
                                                         std::chrono::milliseconds wait) const {
    struct stat info {};
    // Which file the path names is checked against the recorded device and inode below.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != state_->size) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> result;
    {
        std::unique_lock lock(state_->mutex);
        const auto other = [&] {
            return state_->opened && (info.st_dev != state_->device || info.st_ino != state_->inode);
        };
        // Asked early, the follower may not have opened the file yet: its end says which it read.
        state_->changed.wait_for(lock, wait, [&] { return state_->ended || other(); });
        // A path the follower never opened, a different file, or a follower that has not finished
        // (its result still empty) all give empty.
        if (!state_->opened || other()) return std::nullopt;
        result = state_->result;
    }
    // Asked after the last byte: a start over at any time since the following began voids it.
    if (state_->rewrites() != state_->rewritesAtStart) return std::nullopt;
    return result;
}

std::uint64_t GrowingFileDigest::Digested() const {
    std::lock_guard lock(state_->mutex);
    return state_->digested;
}

bool GrowingFileDigest::Following() const {
    std::lock_guard lock(state_->mutex);
    return !state_->ended;
}

}  // namespace verify
