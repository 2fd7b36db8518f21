#pragma once
#include <string>

#include "platform/unique_fd.h"

namespace down {

// Opens `path` (never through a symbolic link at its last step) and takes an exclusive lock on
// it without waiting, so that two runs never write one file. Invalid on failure; `*busy` (when
// given) then tells whether another holder of the lock was the reason.
platform::UniqueFd OpenExclusive(const std::string& path, int flags, bool* busy = nullptr);

}  // namespace down
