/*
 * Builds the process's Settings from compiled-in defaults, then lets environment variables replace
 * them one at a time through an EnvLookup. String overrides take any non-empty value as it stands.
 * The channel key and rate overrides are parsed first and dropped when malformed. CurrentSettings
 * runs ReadSettings once with getenv and keeps the result, so later changes to the environment are
 * not seen.
 */
#include "platform/settings.h"

#include <cstdlib>
#include <string_view>

#include "platform/byte_rate.h"
#include "platform/debug_log.h"

namespace platform {
namespace {

// ".test" is reserved for testing: no third party can own these names.
constexpr const char* kPrimaryHost = "dl1.orvandel.test";
constexpr const char* kCdnHost = "cdn.orvandel-online.test";
constexpr const char* kSecondaryHost = "dl2.orvandel.test";
constexpr const char* kReportHost = "events.orvandel.test";
constexpr const char* kAppKey = "4f621517b22206866ac9c5cdfeea6030";
constexpr const char* kSignSecret = "9BA92A6128C82DBCE199B924139F8E57";
constexpr const char* kCdnFragment = "cdn.orvandel";
constexpr const char* kSecondaryFragment = "dl2.orvandel";

constexpr std::array<std::uint8_t, 22> kChannelKey = {0x5A, 0x13, 0xC7, 0x2E, 0x91, 0x4B, 0xD8, 0x66, 0x0F, 0xA3, 0x7C,
                                                      0xE1, 0x38, 0x9D, 0x52, 0xB4, 0x27, 0xEA, 0x6F, 0x81, 0x1D, 0xC3};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 44 hex characters of 22 non-zero bytes, or false.
bool ParseChannelKey(std::string_view hex, std::array<std::uint8_t, 22>* key) {
    // Any length other than 44 characters fails before a single byte is read.
    if (hex.size() != key->size() * 2) {
        return false;
    }
    std::array<std::uint8_t, 22> parsed{};
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        // A "00" pair is refused, so a key with any zero byte is rejected as a whole.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
            return false;
        }
        parsed[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    *key = parsed;
    return true;
}

void Override(const EnvLookup& lookup, const char* name, std::string* value) {
    const char* v = lookup(name);
    // An empty variable counts as unset, so MORVANE_PRIMARY_HOST set to "" keeps the default.
    if (v != nullptr && *v != '\0') {
        *value = v;
    }
}

}  // namespace

const std::array<std::uint8_t, 22>& DefaultChannelKey() {
    return kChannelKey;
}

Settings ReadSettings(const EnvLookup& lookup) {
    // The brace order must follow the member order of Settings: the final "" is extraCaFile, and
    // maxRate keeps its 0.
    Settings s{kPrimaryHost, kCdnHost,    kSecondaryHost, kReportHost,        kAppKey,
               kSignSecret,  kChannelKey, kCdnFragment,   kSecondaryFragment, ""};
    Override(lookup, "MORVANE_PRIMARY_HOST", &s.primaryHost);
    Override(lookup, "MORVANE_CDN_HOST", &s.cdnHost);
    Override(lookup, "MORVANE_SECONDARY_HOST", &s.secondaryHost);
    Override(lookup, "MORVANE_REPORT_HOST", &s.reportHost);
    Override(lookup, "MORVANE_APP_KEY", &s.appKey);
    Override(lookup, "MORVANE_SIGN_SECRET", &s.signSecret);
    Override(lookup, "MORVANE_CDN_FRAGMENT", &s.cdnFragment);
    Override(lookup, "MORVANE_SECONDARY_FRAGMENT", &s.secondaryFragment);
    Override(lookup, "MORVANE_EXTRA_CA", &s.extraCaFile);
    // Unlike the others, an empty value reaches ParseChannelKey, whose length check rejects it;
    // the boolean result can be dropped because the default already sits in s.channelKey.
    if (const char* key = lookup("MORVANE_CHANNEL_KEY"); key != nullptr) {
        ParseChannelKey(key, &s.channelKey);
    }
    if (const char* rate = lookup("MORVANE_MAX_RATE"); rate != nullptr && *rate != '\0') {
        if (std::optional<std::int64_t> parsed = ParseByteRate(rate)) {
            s.maxRate = *parsed;
        } else {
            DebugLog("MORVANE_MAX_RATE is not a rate (bytes per second, K/M/G suffix): ignored");
        }
    }
    return s;
}

const Settings& CurrentSettings() {
    // A function-local static is initialised once, on the first call, and the language makes that
    // initialisation thread-safe.
    static const Settings settings = ReadSettings([](const char* name) { return std::getenv(name); });
    return settings;
}

}  // namespace platform
