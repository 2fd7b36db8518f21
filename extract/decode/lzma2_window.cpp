/*
 * Decodes one LZMA2 block of an archive on its own thread and serves its bytes to a reader through
 * a bounded window. DecodeLzma2InParallel hands pieces to State::Take, which queues them once held
 * bytes leave room. Read copies from the queue, waiting for the decoder, and lets go of what lies
 * before each read, so reads go forward. WaitForBlock sets draining, so the decoder runs to the
 * end without holding bytes, then reports the block; the destructor stops the decoder and joins
 * it.
 */
#include "extract/decode/lzma2_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace extract {
namespace {

// At most this many released buffers are kept for reuse; further ones are freed.
constexpr std::size_t kSpare = 8;

// A finished file: what is not there never comes.
class FileSource final : public Lzma2Source {
public:
    explicit FileSource(platform::UniqueFd file) : file_(std::move(file)) {}
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override {
        for (;;) {
            const ssize_t n = ::pread(file_.Get(), buffer, length, static_cast<off_t>(offset));
            if (n >= 0) return static_cast<std::size_t>(n);
            // Interrupted reads are retried; any other error reads as zero bytes, like the end of
            // the file.
            if (errno != EINTR) return 0;
        }
    }

private:
    platform::UniqueFd file_;
};

}  // namespace

struct Lzma2Window::State {
    std::unique_ptr<FileSource> source;
    std::uint64_t packedStart = 0;
    std::uint64_t packedSize = 0;
    ParallelLzma2Options options;
    std::size_t window = 0;
    std::thread decoder;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> held;  // decoded bytes not let go yet, in order
    std::uint64_t heldStart = 0;                 // offset of the first held byte
    std::uint64_t heldBytes = 0;
    std::uint64_t decoded = 0;  // bytes made so far
    // Buffers let go of, taken again: fresh memory costs a page fault every 4 KiB.
    std::vector<std::vector<std::uint8_t>> spare;
    bool stopping = false;
    bool draining = false;  // the reader is done: the rest is only decoded to the end, to be checked
    std::optional<Lzma2Outcome> outcome;
    Block block;

    bool Take(const std::uint8_t* data, std::size_t size) {
        std::vector<std::uint8_t> copy;
        {
            std::lock_guard lock(mutex);
            if (!spare.empty()) {
                copy = std::move(spare.back());
                spare.pop_back();
            }
        }
        // The copy is made with the lock released, so readers are not held up during it.
        copy.assign(data, data + size);
        {
            std::unique_lock lock(mutex);
            // A piece always goes in when nothing is held, even one larger than the window;
            // otherwise it waits until it fits, e.g. a 2 MiB piece with 3 MiB held in a 4 MiB
            // window waits for the reader.
            changed.wait(lock, [&] { return stopping || draining || heldBytes == 0 || heldBytes + size <= window; });
            // False from here makes the decoder give up.
            if (stopping) return false;
            decoded += size;
            // While draining, bytes are counted toward `decoded` but not kept.
            if (draining) return true;
            heldBytes += size;
            held.push_back(std::move(copy));
        }
        changed.notify_all();
        return true;
    }

    void Run() {
        Lzma2Decoded result;
        try {
            result =
                DecodeLzma2InParallel(*source, packedStart, packedStart + packedSize, options,
                                      [this](const std::uint8_t* data, std::size_t size) { return Take(data, size); });
        } catch (...) {
            // Any exception still yields an outcome, so waiters on `outcome` wake.
            result.outcome = Lzma2Outcome::kNoResources;
        }
        {
            std::lock_guard lock(mutex);
            outcome = result.outcome;
            block = {packedStart, result.packedSize, result.unpackedSize};
        }
        changed.notify_all();
    }

    bool ReadPart(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
        const std::uint64_t end = offset + length;
        std::unique_lock lock(mutex);
        // Bytes before heldStart were already let go and cannot be read again.
        if (offset < heldStart) return false;
        LetGoBefore(offset);
        changed.wait(lock, [&] { return decoded >= end || outcome.has_value(); });
        // False also when the decoder finished before reaching `end`, or when draining has let go
        // of the held bytes.
        if (decoded < end || draining) return false;
        std::uint64_t at = heldStart;
        for (const std::vector<std::uint8_t>& piece : held) {
            const std::uint64_t pieceEnd = at + piece.size();
            // Only the overlap of each piece with [offset, end) is copied.
            if (pieceEnd > offset && at < end) {
                const std::uint64_t from = std::max(at, offset);
                const std::uint64_t to = std::min(pieceEnd, end);
                std::memcpy(out + (from - offset), piece.data() + (from - at), static_cast<std::size_t>(to - from));
            }
            if (pieceEnd >= end) break;
            at = pieceEnd;
        }
        return true;
    }

    // Lets go of the held bytes wholly before `offset`.
    void LetGoBefore(std::uint64_t offset) {
        bool freed = false;
        while (!held.empty() && heldStart + held.front().size() <= offset) {
            heldStart += held.front().size();
            heldBytes -= held.front().size();
            if (spare.size() < kSpare) spare.push_back(std::move(held.front()));
            held.pop_front();
            freed = true;
        }
        if (freed) changed.notify_all();
    }
};

std::unique_ptr<Lzma2Window> Lzma2Window::Start(const std::string& archivePath, std::uint64_t packedStart,
                                                std::uint64_t packedSize, const ParallelLzma2Options& options,
                                                std::size_t window) {
    try {
        platform::UniqueFd file(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) return nullptr;
        auto state = std::make_unique<State>();
        state->source = std::make_unique<FileSource>(std::move(file));
        state->packedStart = packedStart;
        state->packedSize = packedSize;
        state->options = options;
        state->window = window;
        State* running = state.get();
        std::unique_ptr<Lzma2Window> self(new Lzma2Window(std::move(state)));
        // The thread is started after the window owns the state; if starting it throws, the
        // destructor finds no joinable thread and null is returned.
        running->decoder = std::thread([running] { running->Run(); });
        return self;
    } catch (...) {
        return nullptr;
    }
}

Lzma2Window::Lzma2Window(std::unique_ptr<State> state) : state_(std::move(state)) {}

Lzma2Window::~Lzma2Window() {
    {
        std::lock_guard lock(state_->mutex);
        // Raising `stopping` wakes a Take waiting for room, so the decoder returns and the join
        // ends.
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (state_->decoder.joinable()) state_->decoder.join();
}

std::optional<Lzma2Outcome> Lzma2Window::Outcome() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome;
}

bool Lzma2Window::Read(std::uint64_t offset, void* buffer, std::size_t length) {
    // Guards offset + length against wrapping past UINT64_MAX.
    if (offset > UINT64_MAX - length) return false;
    // A part at a time, each well inside the window, so that the decoder always has room to reach
    // the end of what is asked.
    auto* out = static_cast<std::uint8_t*>(buffer);
    // A 1 MiB window is read in 256 KiB parts.
    const std::size_t part = std::max<std::size_t>(state_->window / 4, 1);
    for (std::size_t done = 0; done < length;) {
        const std::size_t n = std::min(part, length - done);
        if (!state_->ReadPart(offset + done, out + done, n)) return false;
        done += n;
    }
    return true;
}

bool Lzma2Window::WaitForBlock(std::size_t index, Block* block) {
    std::unique_lock lock(state_->mutex);
    // Whoever asks for the block has read what it wanted of it.
    state_->draining = true;
    state_->LetGoBefore(UINT64_MAX);
    state_->changed.notify_all();
    state_->changed.wait(lock, [this] { return state_->outcome.has_value(); });
    // Only index 0 exists, and only a decode that ended in kDone has a block to give.
    if (index != 0 || *state_->outcome != Lzma2Outcome::kDone) return false;
    *block = state_->block;
    return true;
}

}  // namespace extract
