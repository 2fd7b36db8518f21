#pragma once
#include <string>

namespace testsupport {

// A loopback TCP port that was free a moment ago and that nothing listens on.
int FreeLoopbackPort();

// Whether something accepts a TCP connection on `address` (dotted IPv4) and `port`.
bool Listening(const std::string& address, int port);

}  // namespace testsupport
