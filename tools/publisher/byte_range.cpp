/*
 * Interprets one HTTP Range header value against a resource of size bytes and answers with the
 * whole resource, one partial span, or unsatisfiable. Only a single bytes= range is honoured.
 * Lists, other units and malformed numbers fall back to the whole resource rather than to an
 * error.
 */
#include "tools/publisher/byte_range.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

namespace publisher {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool StartsWithBytesUnit(std::string_view s) {
    constexpr std::string_view unit = "bytes=";
    if (s.size() < unit.size()) return false;
    // Case-insensitive: each header character is lowercased and compared with the lowercase unit.
    return std::equal(unit.begin(), unit.end(), s.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Digits only; a number too large for 64 bits saturates, which still compares correctly.
std::optional<std::uint64_t> ParseNumber(std::string_view s) {
    // Checking digits first rejects empty text, signs and spaces that from_chars would stop at or
    // accept.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

RangeAnswer Partial(std::uint64_t first, std::uint64_t last) {
    return {RangeKind::Partial, first, last};
}

}  // namespace

RangeAnswer AnswerRange(std::string_view header, std::uint64_t size) {
    const RangeAnswer whole{};
    const RangeAnswer unsatisfiable{RangeKind::Unsatisfiable, 0, 0};
    header = Trim(header);
    if (!StartsWithBytesUnit(header)) return whole;
    // Skips the six characters of the unit.
    std::string_view ranges = Trim(header.substr(6));
    // A list of ranges is not honoured; the whole resource is sent.
    if (ranges.find(',') != std::string_view::npos) return whole;
    const auto dash = ranges.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view left = Trim(ranges.substr(0, dash));
    const std::string_view right = Trim(ranges.substr(dash + 1));

    if (left.empty()) {  // suffix form: the last n bytes
        const auto n = ParseNumber(right);
        if (!n) return whole;
        if (*n == 0 || size == 0) return unsatisfiable;
        // With size 100, "-30" gives 70..99 and "-500" is capped at 0..99.
        return Partial(size - std::min(*n, size), size - 1);
    }
    const auto first = ParseNumber(left);
    if (!first) return whole;
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (!right.empty()) {
        const auto parsed = ParseNumber(right);
        // A last position below first makes the range invalid, so it is ignored rather than
        // refused.
        if (!parsed || *parsed < *first) return whole;
        last = *parsed;
    }
    if (*first >= size) return unsatisfiable;
    // An open or oversized end is capped at the last byte: "90-" with size 100 gives 90..99.
    return Partial(*first, std::min(last, size - 1));
}

}  // namespace publisher
