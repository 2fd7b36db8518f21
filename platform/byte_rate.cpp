/*
 * Parses byte counts such as "512k" into bytes, and formats byte rates with binary units up to
 * GiB/s.
 */
#include "platform/byte_rate.h"

#include <charconv>
#include <cstdio>

namespace platform {
namespace {

constexpr std::int64_t kLargest = std::int64_t{1} << 53;

}  // namespace

std::optional<std::int64_t> ParseByteRate(std::string_view text) {
    std::int64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K':
            case 'k': unit = std::int64_t{1} << 10; break;
            case 'M':
            case 'm': unit = std::int64_t{1} << 20; break;
            case 'G':
            case 'g': unit = std::int64_t{1} << 30; break;
            default: break;
        }
        if (unit != 1) text.remove_suffix(1);
    }
    // Requiring a leading digit refuses signs and spaces, which from_chars would otherwise partly
    // accept.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    // Comparing value against kLargest / unit keeps value * unit from overflowing; for example,
    // "3M" gives 3145728.
    if (ec != std::errc() || stop != end || value > kLargest / unit) return std::nullopt;
    return value * unit;
}

std::string ByteRateText(std::int64_t bytesPerSecond) {
    static constexpr const char* kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
    double value = static_cast<double>(bytesPerSecond);
    int unit = 0;
    // 1536 becomes "1.5 KiB/s" and 2048 becomes "2 KiB/s"; anything at GiB or above stays in GiB.
    while (unit < 3 && value >= 1024) {
        value /= 1024;
        ++unit;
    }
    char text[48];
    if (value == static_cast<double>(static_cast<std::int64_t>(value))) {
        std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(value), kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    }
    return text;
}

}  // namespace platform
