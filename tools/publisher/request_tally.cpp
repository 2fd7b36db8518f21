/*
 * Counts GET requests per path under one mutex. A part read only increases its own counter and
 * leaves count and the last Range untouched.
 */
#include "tools/publisher/request_tally.h"

namespace publisher {

void RequestTally::Note(const std::string& path, const std::string& range, bool part) {
    std::lock_guard lock(mutex_);
    Seen& seen = seen_[path];
    if (part) {
        ++seen.parts;
        return;
    }
    ++seen.count;
    seen.lastRange = range;
}

RequestTally::Seen RequestTally::Get(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = seen_.find(path);
    // An unseen path yields a zeroed Seen with an empty range.
    return it == seen_.end() ? Seen{} : it->second;
}

}  // namespace publisher
