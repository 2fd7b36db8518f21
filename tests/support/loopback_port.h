#pragma once

namespace testsupport {

// A loopback TCP port that was free a moment ago and that nothing listens on.
int FreeLoopbackPort();

}  // namespace testsupport
