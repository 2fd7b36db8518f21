#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "down/transfer_failure.h"

namespace down {

// What a range request got.
struct RangeReply {
    enum class Outcome {
        kDone,     // the bytes came (or the sink ended the transfer)
        kIgnored,  // the host answered with the whole file (200) or another range: nothing handed over
        kFailed,
    };
    Outcome outcome = Outcome::kFailed;
    std::uint64_t fileSize = 0;  // the whole file's length from Content-Range (kDone), 0 when not given
    TransferFailure failure = TransferFailure::kNone;
};

// GETs bytes [first, last] of the file at an https URL, handing them to `sink` in order as they
// arrive; a sink that returns false ends the transfer, which is no failure. Only a 206 answer whose
// Content-Range starts at `first` is taken. Gives up after 10 s without a byte, or when the stop
// flag (when given) is raised. `markAsPart` adds "X-Morvane-Fetch: part", telling the host's logs a
// read of a small part from the downloads of the file.
RangeReply HttpsGetRange(const std::string& url, std::uint64_t first, std::uint64_t last,
                         const std::function<bool(const std::uint8_t*, std::size_t)>& sink,
                         const std::int32_t* stopFlag = nullptr, bool markAsPart = false, long timeoutSeconds = 0);

// Reads `length` bytes (at most 64 MiB) from `offset` by one range request marked as a part, within
// `timeoutSeconds`. False on any failure, and when anything but exactly those bytes came.
bool HttpsGetRange(const std::string& url, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>* bytes,
                   long timeoutSeconds = 10);

}  // namespace down
