#pragma once
#include <string>

namespace publishertest {

// Sends `request` as it stands to 127.0.0.1:port and reads one response (up to its
// Content-Length, the server closing, or 5 s). What came back; throws std::runtime_error when
// it cannot connect.
std::string SendRawRequest(int port, const std::string& request);

}  // namespace publishertest
