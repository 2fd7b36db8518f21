#pragma once
#include <cstdint>

namespace extract {

// Decides when written bytes are worth a progress report: about every 1/256 of the total
// (never less than 64 KiB apart), so a large archive gives a few hundred reports.
class ProgressPacer {
public:
    explicit ProgressPacer(std::uint64_t total);

    // Counts `bytes` more as written; true when a report is due now.
    bool Add(std::uint64_t bytes);
    // Call after reporting Done().
    void Reported();
    // True when Done() has not been reported yet (or nothing has been reported at all).
    bool Pending() const { return !reportedOnce_ || reported_ != done_; }
    const std::uint64_t& Done() const { return done_; }

private:
    std::uint64_t step_;
    std::uint64_t done_ = 0;
    std::uint64_t reported_ = 0;
    bool reportedOnce_ = false;
};

}  // namespace extract
