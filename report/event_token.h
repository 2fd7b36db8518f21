#pragma once
#include <cstdint>
#include <string>

namespace report {

// The 6 upper-case hex characters that sign a report: characters 7 to 12 of the MD5 of
// application key, time stamp text and signing secret.
std::string EventSign(const std::string& appKey, const std::string& timeStamp, const std::string& signSecret);

// {"AppKey":..,"Sign":..,"TimeStamp":..} plus a line feed, for `unixSeconds` (its low 32 bits).
std::string BuildEventToken(const std::string& appKey, const std::string& signSecret, std::uint64_t unixSeconds);
// The same with the key and secret of the settings and the current time.
std::string BuildEventToken();

}  // namespace report
