#pragma once
#include <cstdint>
#include <string_view>

namespace publisher {

enum class RangeKind { Whole, Partial, Unsatisfiable };

// What to send for one Range header; first and last are inclusive byte positions.
struct RangeAnswer {
    RangeKind kind = RangeKind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// Answers a Range header for a file of `size` bytes. Only one "bytes=" range is honoured:
// an empty, malformed or multi-range header gets the whole file, as a server may always do.
RangeAnswer AnswerRange(std::string_view header, std::uint64_t size);

}  // namespace publisher
