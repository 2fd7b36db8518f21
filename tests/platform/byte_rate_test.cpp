/*
 * Checks the parser that reads a byte rate as decimal digits with an optional K, M or G suffix in
 * either case, multiplying by 2^10, 2^20 or 2^30. Also checks the text form of a rate.
 */
#include "platform/byte_rate.h"

#include <gtest/gtest.h>

#include <optional>

TEST(ByteRate, ParsesDigitsWithBinarySuffixesAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> rate;
    };
    // Refused inputs include signs, spaces, decimals, hex, multi-letter or T suffixes and digit
    // runs too large. 8388609G is refused too, just past 8388608G, which is 2^23 times 2^30,
    // exactly 2^53.
    for (Case c : {Case{"0", 0},
                   Case{"1500", 1500},
                   Case{"2M", 2 << 20},
                   Case{"2m", 2 << 20},
                   Case{"512K", 512 << 10},
                   Case{"512k", 512 << 10},
                   Case{"1G", std::int64_t{1} << 30},
                   Case{"3g", std::int64_t{3} << 30},
                   Case{"8388608G", std::int64_t{1} << 53},
                   Case{"8388609G", std::nullopt},
                   Case{"", std::nullopt},
                   Case{"M", std::nullopt},
                   Case{"-1", std::nullopt},
                   Case{"+5", std::nullopt},
                   Case{"1.5M", std::nullopt},
                   Case{"2MB", std::nullopt},
                   Case{"2 M", std::nullopt},
                   Case{" 2M", std::nullopt},
                   Case{"2T", std::nullopt},
                   Case{"99999999999999999999", std::nullopt},
                   Case{"0x10", std::nullopt}}) {
        EXPECT_EQ(platform::ParseByteRate(c.text), c.rate) << '"' << c.text << '"';
    }
}

TEST(ByteRate, TextNamesTheBinaryUnit) {
    // 1500/1024 is about 1.46 and shows as 1.5 KiB/s, and 1000 stays in B/s because it is under
    // 1024. GiB is the largest unit, so 5 << 40 shows as 5120 GiB/s.
    EXPECT_EQ(platform::ByteRateText(1500), "1.5 KiB/s");
    EXPECT_EQ(platform::ByteRateText(1000), "1000 B/s");
    EXPECT_EQ(platform::ByteRateText(2 << 20), "2 MiB/s");
    EXPECT_EQ(platform::ByteRateText(512 << 10), "512 KiB/s");
    EXPECT_EQ(platform::ByteRateText(std::int64_t{3} << 30), "3 GiB/s");
    EXPECT_EQ(platform::ByteRateText(std::int64_t{5} << 40), "5120 GiB/s");
}
