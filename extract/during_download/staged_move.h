#pragma once
#include <string>
#include <vector>

#include "extract/entries/extract_failure.h"
#include "extract/entries/pending_links.h"

namespace extract {

// Moves the tree an extraction left in `staged` into `outputFolder` (both end with '/') by renames:
// a folder missing there is moved whole, one already there is merged, a file replaces the file
// or link standing at its name. `links`, already taken out of `staged`, are then judged against
// `outputFolder` and made there as the extraction makes them. False at the first entry that
// cannot be moved or made, with its cause in `failure`; what was moved by then stays.
bool MoveStagedTree(const std::string& staged, const std::string& outputFolder, const std::vector<PendingLink>& links,
                    ExtractFailure* failure);

}  // namespace extract
