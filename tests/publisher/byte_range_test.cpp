/*
 * Tests AnswerRange, which turns an HTTP Range header and a file size into a whole-file, partial
 * or unsatisfiable answer. Only a single bytes= range is honoured. The unit is matched without
 * regard to case, and spaces around the numbers are allowed. An end past the file is clipped to
 * the last byte, and a suffix range counts back from the end. Anything malformed or with several
 * ranges falls back to the whole file.
 */
#include "tools/publisher/byte_range.h"

#include <gtest/gtest.h>

using publisher::AnswerRange;
using publisher::RangeKind;

namespace {

struct RangeCase {
    const char* header;
    std::uint64_t size;
    RangeKind kind;
    std::uint64_t first;
    std::uint64_t last;
};

// Worked with size 1000: bytes=-100 gives 900 to 999, bytes=-5000 covers more than the file and
// gives 0 to 999, and bytes=0-99999 is clipped to 999. A number too large for 64 bits is clipped
// when it is the end and unsatisfiable when it is the start. bytes=-0, and any range on an empty
// file, are unsatisfiable.
const RangeCase kCases[] = {
    {"", 1000, RangeKind::Whole, 0, 0},
    {"bytes=0-0", 1000, RangeKind::Partial, 0, 0},
    {"bytes=10-19", 1000, RangeKind::Partial, 10, 19},
    {"BYTES=10-19", 1000, RangeKind::Partial, 10, 19},
    {" bytes= 10 - 19 ", 1000, RangeKind::Partial, 10, 19},
    {"bytes=990-", 1000, RangeKind::Partial, 990, 999},
    {"bytes=0-99999", 1000, RangeKind::Partial, 0, 999},
    {"bytes=0-99999999999999999999999", 1000, RangeKind::Partial, 0, 999},
    {"bytes=-100", 1000, RangeKind::Partial, 900, 999},
    {"bytes=-5000", 1000, RangeKind::Partial, 0, 999},
    {"bytes=999-999", 1000, RangeKind::Partial, 999, 999},
    {"bytes=1000-", 1000, RangeKind::Unsatisfiable, 0, 0},
    {"bytes=1000-2000", 1000, RangeKind::Unsatisfiable, 0, 0},
    {"bytes=99999999999999999999999-", 1000, RangeKind::Unsatisfiable, 0, 0},
    {"bytes=-0", 1000, RangeKind::Unsatisfiable, 0, 0},
    {"bytes=0-", 0, RangeKind::Unsatisfiable, 0, 0},
    {"bytes=-1", 0, RangeKind::Unsatisfiable, 0, 0},
    // Not one range we can honour: the whole file, as if no Range had been sent.
    {"bytes=20-10", 1000, RangeKind::Whole, 0, 0},
    {"bytes=0-1,5-6", 1000, RangeKind::Whole, 0, 0},
    {"bytes=abc", 1000, RangeKind::Whole, 0, 0},
    {"bytes=1-2-3", 1000, RangeKind::Whole, 0, 0},
    {"bytes=+1-2", 1000, RangeKind::Whole, 0, 0},
    {"bytes=-", 1000, RangeKind::Whole, 0, 0},
    {"items=0-10", 1000, RangeKind::Whole, 0, 0},
    {"bytes 0-10", 1000, RangeKind::Whole, 0, 0},
};

}  // namespace

TEST(ByteRange, AnswersEveryFormOfOneRange) {
    for (const auto& c : kCases) {
        // Labels any failure with the case's header and size.
        SCOPED_TRACE(std::string("header \"") + c.header + "\" size " + std::to_string(c.size));
        const auto answer = AnswerRange(c.header, c.size);
        EXPECT_EQ(answer.kind, c.kind);
        if (c.kind == RangeKind::Partial) {
            EXPECT_EQ(answer.first, c.first);
            EXPECT_EQ(answer.last, c.last);
        }
    }
}

TEST(ByteRange, HandlesFilesBeyondFourGigabytes) {
    // 6 GiB; the start 5368709120 is 5 << 30, beyond what 32 bits hold, so offsets must stay
    // 64-bit throughout.
    const std::uint64_t size = 6ull << 30;
    const auto answer = AnswerRange("bytes=5368709120-", size);
    ASSERT_EQ(answer.kind, RangeKind::Partial);
    EXPECT_EQ(answer.first, 5ull << 30);
    EXPECT_EQ(answer.last, size - 1);
}
