#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A rate in bytes per second: digits with an optional K, M or G (either case) for 1024,
// 1024² or 1024³. "0" is a rate too (no cap). Empty text, other characters, a fraction or a
// value past 2^53 give nothing.
std::optional<std::int64_t> ParseByteRate(std::string_view text);

// The rate for people: "2 MiB/s", "512 KiB/s", "1500 B/s" (one decimal where it is not whole).
std::string ByteRateText(std::int64_t bytesPerSecond);

}  // namespace platform
