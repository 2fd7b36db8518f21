#pragma once
#include <string>

namespace platform {

// The system's text for an errno value ("No space left on device"), safe to call from any thread.
std::string ErrnoText(int error);

}  // namespace platform
