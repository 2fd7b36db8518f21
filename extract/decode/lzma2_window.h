#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "extract/decode/decoded_blocks.h"
#include "extract/decode/parallel_lzma2.h"

namespace extract {

// The decoded bytes of one LZMA2 stream of a finished archive, decoded on several threads ahead
// of the reader but never more than a window's worth: reads go forward, and the bytes before a
// read are let go. Owns the thread that takes the decoded bytes in order; the destructor stops
// and joins it.
class Lzma2Window final : public DecodedBlocks {
public:
    // Starts decoding the stream of `packedSize` bytes at `packedStart` in the file at
    // `archivePath`; null when the file cannot be opened or no thread can be started.
    static std::unique_ptr<Lzma2Window> Start(const std::string& archivePath, std::uint64_t packedStart,
                                              std::uint64_t packedSize, const ParallelLzma2Options& options,
                                              std::size_t window);
    ~Lzma2Window() override;
    Lzma2Window(const Lzma2Window&) = delete;
    Lzma2Window& operator=(const Lzma2Window&) = delete;

    // How the decoding ended; none while it runs.
    std::optional<Lzma2Outcome> Outcome() const;

    // False for bytes before an earlier read's, or that the decoding never made.
    bool Read(std::uint64_t offset, void* buffer, std::size_t length) override;
    // The stream is the only block: index 0. Waits for the decoding to end, letting go of every
    // byte not read yet: reads after it fail.
    bool WaitForBlock(std::size_t index, Block* block) override;

private:
    struct State;
    explicit Lzma2Window(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace extract
