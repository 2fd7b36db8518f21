/*
 * Counts how far one 7z block's packed bytes unpack, without keeping the output. The constructor
 * starts a raw LZMA2 decoder only for a countable folder and leaves it null otherwise, so every
 * Feed then fails. Feed runs each packed slice through into a scratch buffer that is overwritten
 * every round, adding up the bytes made, and after the stream's end it ignores further input.
 */
#include "extract/decode/block_prefix.h"

#include <lzma.h>

#include <cstdlib>

namespace extract {

struct BlockPrefix::Stream {
    lzma_stream lzma = LZMA_STREAM_INIT;
};

namespace {
constexpr std::uint8_t kLzma2Id = 0x21;
constexpr std::size_t kScratch = 1 << 20;
}  // namespace

bool BlockPrefix::Countable(const SevenZipFolder& folder) {
    // Countable means exactly one coder whose id is the single byte kLzma2Id, exactly one property
    // byte, one packed stream and no bind pairs.
    return folder.coders.size() == 1 && folder.coders[0].id == std::vector<std::uint8_t>{kLzma2Id} &&
           folder.coders[0].properties.size() == 1 && folder.packedStreams.size() == 1 && folder.bindPairs.empty();
}

BlockPrefix::BlockPrefix(const SevenZipFolder& folder) {
    if (!Countable(folder)) return;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    const std::vector<std::uint8_t>& properties = folder.coders[0].properties;
    if (lzma_properties_decode(&filters[0], nullptr, properties.data(), properties.size()) != LZMA_OK) return;
    auto* stream = new Stream;
    if (lzma_raw_decoder(&stream->lzma, filters) == LZMA_OK) {
        stream_ = stream;
        scratch_.resize(kScratch);
    } else {
        delete stream;
    }
    // The decoded filter options are freed here whether or not the decoder started.
    std::free(filters[0].options);
}

BlockPrefix::~BlockPrefix() {
    if (stream_ != nullptr) {
        lzma_end(&stream_->lzma);
        delete stream_;
    }
}

bool BlockPrefix::Feed(const std::uint8_t* data, std::size_t size) {
    if (stream_ == nullptr) return false;
    if (ended_) return true;
    lzma_stream& s = stream_->lzma;
    s.next_in = data;
    s.avail_in = size;
    while (s.avail_in > 0 && !ended_) {
        s.next_out = scratch_.data();
        s.avail_out = scratch_.size();
        const lzma_ret ret = lzma_code(&s, LZMA_RUN);
        // The bytes made are what avail_out dropped by: with the 1 MiB scratch and 300 bytes left,
        // 1048276 are counted.
        unpacked_ += scratch_.size() - s.avail_out;
        if (ret == LZMA_STREAM_END) {
            ended_ = true;
        } else if (ret != LZMA_OK) {
            return false;
        }
    }
    // Output may still be pending with all input taken: drain it.
    while (!ended_) {
        s.next_out = scratch_.data();
        s.avail_out = scratch_.size();
        const lzma_ret ret = lzma_code(&s, LZMA_RUN);
        const std::size_t made = scratch_.size() - s.avail_out;
        unpacked_ += made;
        if (ret == LZMA_STREAM_END) ended_ = true;
        else if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) return false;
        if (made == 0) break;
    }
    return true;
}

}  // namespace extract
