#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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
// flag (when given) is raised.
RangeReply HttpsGetRange(const std::string& url, std::uint64_t first, std::uint64_t last,
                         const std::function<bool(const std::uint8_t*, std::size_t)>& sink,
                         const std::int32_t* stopFlag = nullptr);

}  // namespace down
