#pragma once
#include <string_view>

namespace publisher {

// One record of the event log: the request head (request line, header lines, empty line,
// all CRLF), the body bytes as received, then this line.
inline constexpr std::string_view kEventRecordEnd = "\r\n--- morvane-publisher event end ---\r\n";

}  // namespace publisher
