#pragma once
#include <string>

#include "platform/unique_fd.h"

namespace extract {

// A new read-write file in `folder` that has no name, so that nothing is left behind however the
// process ends: O_TMPFILE, or where the file system refuses it, OpenUnlinkedTemp. Invalid on failure.
platform::UniqueFd OpenNamelessFile(const std::string& folder);

// A file made by mkstemp in `folder` and unlinked at once.
platform::UniqueFd OpenUnlinkedTemp(const std::string& folder);

}  // namespace extract
