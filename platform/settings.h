#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The installer's built-in values. Each has a default compiled in and an environment
// override, read once per process (see README.md for the variables).
struct Settings {
    std::string primaryHost;                    // MORVANE_PRIMARY_HOST, "host" or "host:port"
    std::string cdnHost;                        // MORVANE_CDN_HOST
    std::string secondaryHost;                  // MORVANE_SECONDARY_HOST
    std::string reportHost;                     // MORVANE_REPORT_HOST
    std::string appKey;                         // MORVANE_APP_KEY, 32 lower-case hex characters
    std::string signSecret;                     // MORVANE_SIGN_SECRET, 32 upper-case hex characters; never printed
    std::array<std::uint8_t, 22> channelKey{};  // MORVANE_CHANNEL_KEY, 44 hex characters
    std::string cdnFragment;                    // MORVANE_CDN_FRAGMENT: a URL containing it is on the CDN host
    std::string secondaryFragment;              // MORVANE_SECONDARY_FRAGMENT
    std::string extraCaFile;                    // MORVANE_EXTRA_CA: PEM file trusted besides the built-in bundle
    std::int64_t maxRate = 0;                   // MORVANE_MAX_RATE: bytes per second all downloads share; 0 no cap
};

// Looks a variable up; returns null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The settings from the defaults and the overrides that `lookup` finds. A malformed channel key
// override is ignored (the default stays) so the channel file never gets an unreadable key; so is
// a malformed rate (with a debug line), leaving downloads uncapped.
Settings ReadSettings(const EnvLookup& lookup);

// The process's settings, read from the environment on first use.
const Settings& CurrentSettings();

// The built-in channel-file key.
const std::array<std::uint8_t, 22>& DefaultChannelKey();

}  // namespace platform
