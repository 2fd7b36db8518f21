/*
 * Turns fault text into a Fault, for the control endpoint and for PATH=FAULT text. Bare words pick
 * faults with no amount. The rest are NAME=VALUE, where VALUE is a decimal count or, for redirect,
 * a URL.
 */
#include "tools/publisher/fault.h"

#include <charconv>

namespace publisher {
namespace {

// Only a whole string of decimal digits that fits in 64 bits is accepted; "", "12x", "-1", "+1"
// and an overflowing number all give nullopt.
std::optional<std::uint64_t> ParseCount(std::string_view s) {
    std::uint64_t value = 0;
    if (s.empty()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<Fault> WithCount(FaultKind kind, std::string_view value) {
    const auto n = ParseCount(value);
    if (!n) return std::nullopt;
    return Fault{kind, *n, {}};
}

}  // namespace

std::optional<Fault> ParseFault(std::string_view text) {
    if (text == "nolength") return Fault{FaultKind::NoLength, 0, {}};
    if (text == "404") return Fault{FaultKind::NotFound, 0, {}};
    if (text == "norange") return Fault{FaultKind::NoRange, 0, {}};
    if (text == "gzip") return Fault{FaultKind::Encoded, 0, {}};
    // The name ends at the first '=', so "redirect=/a?b=c" keeps "/a?b=c" as the URL.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(0, eq);
    const std::string_view value = text.substr(eq + 1);
    if (name == "stall") return WithCount(FaultKind::Stall, value);
    if (name == "close") return WithCount(FaultKind::Close, value);
    if (name == "wronglength") return WithCount(FaultKind::WrongLength, value);
    if (name == "rate") {
        auto fault = WithCount(FaultKind::Rate, value);
        if (fault && fault->amount == 0) return std::nullopt;  // would never finish
        return fault;
    }
    if (name == "redirect") {
        // The URL goes into a header line, so it must not be able to start another one.
        if (value.empty() || value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
        return Fault{FaultKind::Redirect, 0, std::string(value)};
    }
    return std::nullopt;
}

std::optional<PathFault> ParsePathFault(std::string_view text) {
    const auto eq = text.find('=');
    // The path must start with '/'. The fault may itself contain '=', so "/a=close=10" gives path
    // "/a" and fault "close=10".
    if (eq == std::string_view::npos || eq == 0 || text.front() != '/') return std::nullopt;
    auto fault = ParseFault(text.substr(eq + 1));
    if (!fault) return std::nullopt;
    return PathFault{std::string(text.substr(0, eq)), std::move(*fault)};
}

}  // namespace publisher
