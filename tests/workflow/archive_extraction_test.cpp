// When the blocks decoded during the download are worth writing out.
#include <gtest/gtest.h>

#include "workflow/archive_extraction.h"

namespace workflow {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

TEST(PreferDecoded, WinsUnlessSideBySideDecodingWouldFinishFirst) {
    struct Case {
        std::uint64_t total, decoded;
        std::size_t blocks;
        unsigned cores;
        bool decodedWins;
    };
    const Case cases[] = {
        {kGiB, 0, 1, 8, true},             // one block: one decoder either way, and this one started early
        {kGiB, 0, 4, 8, false},            // four blocks on four cores beat one decoder at the start
        {kGiB, kGiB / 2, 4, 8, false},     // a quarter each side by side < the half left
        {kGiB, kGiB * 3 / 4, 4, 8, true},  // a quarter left: no worse than side by side
        {kGiB, kGiB / 2, 4, 2, true},      // two cores: half each, the same as what is left
        {kGiB, kGiB / 4, 2, 2, false},
        {kGiB, kGiB, 16, 16, true},    // all decoded
        {kGiB, 2 * kGiB, 2, 2, true},  // never more left than nothing
        {0, 0, 0, 0, true},            // an archive of empty files
        {kGiB, 0, 3, 0, true},         // cores unknown: taken as one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PreferDecoded(c.total, c.decoded, c.blocks, c.cores), c.decodedWins)
            << c.total << " " << c.decoded << " " << c.blocks << " " << c.cores;
    }
}

}  // namespace
}  // namespace workflow
