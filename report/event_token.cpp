/*
 * Builds the signed token sent with each event report. The token is a JSON object holding the
 * application key, the time stamp as decimal text, and a six-character sign cut from an MD5 digest
 * of the three joined strings. The form without arguments takes the key and the secret from
 * CurrentSettings, and the time from std::time.
 */
#include "report/event_token.h"

#include <ctime>

#include "platform/settings.h"
#include "report/compact_json.h"
#include "verify/md5_hex.h"

namespace report {

std::string EventSign(const std::string& appKey, const std::string& timeStamp, const std::string& signSecret) {
    std::string digest = verify::Md5Hex(appKey + timeStamp + signSecret);
    // Takes the six characters starting at index 7; a digest shorter than 13 characters gives an
    // empty Sign.
    return digest.size() >= 13 ? digest.substr(7, 6) : std::string();
}

std::string BuildEventToken(const std::string& appKey, const std::string& signSecret, std::uint64_t unixSeconds) {
    // Truncated to 32 bits, so 4294967296 seconds becomes "0", and 4294967297 becomes "1".
    std::string timeStamp = std::to_string(static_cast<std::uint32_t>(unixSeconds));
    Json::Value token(Json::objectValue);
    token["AppKey"] = appKey;
    token["TimeStamp"] = timeStamp;
    token["Sign"] = EventSign(appKey, timeStamp, signSecret);
    return CompactJson(token);
}

std::string BuildEventToken() {
    const platform::Settings& settings = platform::CurrentSettings();
    return BuildEventToken(settings.appKey, settings.signSecret, static_cast<std::uint64_t>(std::time(nullptr)));
}

}  // namespace report
