/*
 * Counts written bytes and says a report is due once at least step_ bytes have passed since the
 * last one marked by Reported.
 */
#include "extract/progress_pacer.h"

#include <algorithm>

namespace extract {

namespace {
constexpr std::uint64_t kReportsPerTotal = 256;
constexpr std::uint64_t kMinStep = 64 * 1024;
}  // namespace

// A 1 GiB total gives a 4 MiB step; any total under 16 MiB gets the 64 KiB floor.
ProgressPacer::ProgressPacer(std::uint64_t total) : step_(std::max(total / kReportsPerTotal, kMinStep)) {}

bool ProgressPacer::Add(std::uint64_t bytes) {
    done_ += bytes;
    return done_ - reported_ >= step_;
}

void ProgressPacer::Reported() {
    reported_ = done_;
    reportedOnce_ = true;
}

}  // namespace extract
