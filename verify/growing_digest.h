#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace verify {

// FileDigest of a file taken while it is being downloaded, so that the check after its last byte
// reads only what was not digested yet. It follows the file through one descriptor as the
// downloader appends to it (a later rename does not matter), on a thread of its own that the
// destructor stops and joins. What it took only ever counts for the very file it followed, read
// to its announced size, never seen to shrink, and with no rewrite announced by `rewrites` (a
// count the writer raises before it starts a file over) between its start and the question.
class GrowingFileDigest {
public:
    // Follows the first of `paths` that exists (waiting for one), `size` bytes long once whole.
    // Null when the thread cannot be started.
    static std::unique_ptr<GrowingFileDigest> Start(const std::vector<std::string>& paths, std::uint64_t size,
                                                    std::function<std::uint64_t()> rewrites);
    ~GrowingFileDigest();
    GrowingFileDigest(const GrowingFileDigest&) = delete;
    GrowingFileDigest& operator=(const GrowingFileDigest&) = delete;

    // Ends the following; safe to call more than once, from any thread.
    void Stop();

    // The digest of the file now at `path`, when it is the file followed and every byte of it was
    // digested while nothing was rewritten; waits up to `wait` for the follower to get to its end.
    // Empty whenever that cannot be vouched for: the caller then reads the file itself.
    std::optional<std::uint32_t> DigestOf(const std::string& path, std::chrono::milliseconds wait) const;

    // Bytes digested so far.
    std::uint64_t Digested() const;
    // False once the follower has ended: the whole file digested, or given up.
    bool Following() const;

private:
    struct State;
    explicit GrowingFileDigest(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace verify
