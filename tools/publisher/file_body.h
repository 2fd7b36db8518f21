#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include <httplib.h>

#include "tools/publisher/client_presence.h"
#include "tools/publisher/fault.h"
#include "tools/publisher/open_file.h"

namespace publisher {

// The bytes of a file that make one response body.
struct BodySlice {
    std::shared_ptr<OpenFile> file;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// Streams `slice` from disk as the body of `response`, shaped by the body faults (stall, close,
// nolength, wronglength, rate); other faults leave it a plain body with a Content-Length.
void SetFileBody(httplib::Response& response, const BodySlice& slice, const std::optional<Fault>& fault,
                 const ClientPresence& client);

}  // namespace publisher
