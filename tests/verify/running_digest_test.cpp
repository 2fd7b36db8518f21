/*
 * Tests RunningDigest, which is told the total size up front and then takes bytes in any number of
 * Add calls. Result must equal the reference whole-file digest however the bytes were split, and
 * must have no value unless exactly the announced count arrived.
 */
#include "verify/running_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/verify/digest_reference.h"

namespace {

// Bytes fed in pieces of `piece` bytes (the last one shorter).
std::optional<std::uint32_t> Fed(const std::string& bytes, std::size_t piece) {
    verify::RunningDigest digest(bytes.size());
    // Feeds consecutive pieces; std::min cuts the last one to what is left, e.g. 10 bytes in
    // pieces of 4 go in as 4, 4, 2.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        digest.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    return digest.Result();
}

// Sizes around the 64 KiB blocks and the 4-byte groups, fed in pieces that straddle both.
TEST(RunningDigest, EqualsTheReferenceDigestOfTheWholeFileHoweverTheBytesArrive) {
    testsupport::TempDir dir;
    const std::vector<std::size_t> sizes{0, 1, 3, 4, 65535, 65536, 65537, 131072, 200003};
    std::vector<std::filesystem::path> files;
    std::vector<std::string> contents;
    for (std::size_t size : sizes) {
        contents.push_back(testsupport::PatternBytes(size, static_cast<unsigned>(size)));
        files.push_back(dir / ("f" + std::to_string(size)));
        testsupport::WriteFile(files.back(), contents.back());
    }
    const std::vector<std::uint32_t> reference = ReferenceDigests(files);
    ASSERT_EQ(reference.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // 1 MiB takes most files in one call, 65536 is block-aligned, 7 crosses 4-byte group
        // edges, and 40000 splits blocks partway.
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{7}, std::size_t{40000}}) {
            if (piece == 7 && sizes[i] > 70000) continue;  // one straddling case per size is enough
            EXPECT_EQ(Fed(contents[i], piece), reference[i]) << "size " << sizes[i] << " piece " << piece;
        }
    }
}

// 1000 bytes against an announced 1001 or 999: neither too few nor too many gives a result.
TEST(RunningDigest, HasNoResultUnlessExactlyTheAnnouncedSizeArrived) {
    const std::string bytes(1000, 'x');
    verify::RunningDigest shorter(1001);
    shorter.Add(bytes.data(), bytes.size());
    EXPECT_FALSE(shorter.Result().has_value());
    verify::RunningDigest longer(999);
    longer.Add(bytes.data(), bytes.size());
    EXPECT_FALSE(longer.Result().has_value());
}

}  // namespace
