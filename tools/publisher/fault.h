#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace publisher {

enum class FaultKind {
    Stall,        // send `amount` body bytes, then nothing until the client leaves
    Close,        // send `amount` body bytes, then close
    NoLength,     // no Content-Length; the end of the body is the end of the connection
    WrongLength,  // announce `amount` as Content-Length, send the real body, close
    Redirect,     // 301 to `url`
    NotFound,     // 404
    Rate,         // at most `amount` body bytes per second
    NoRange,      // ignore Range, always the whole file
    Encoded,      // "Content-Encoding: gzip" on the answer, the body sent as it is on disk
};

struct Fault {
    FaultKind kind = FaultKind::NotFound;
    std::uint64_t amount = 0;
    std::string url;
};

// "stall=N", "close=N", "nolength", "wronglength=N", "redirect=URL", "404", "rate=N", "norange",
// "gzip".
std::optional<Fault> ParseFault(std::string_view text);

struct PathFault {
    std::string path;
    Fault fault;
};

// "PATH=FAULT"; the path ends at the first '='.
std::optional<PathFault> ParsePathFault(std::string_view text);

}  // namespace publisher
