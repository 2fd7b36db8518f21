#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace workflow {

// "NetBar.dat": one length byte n, then n text bytes, text byte i XOR key byte (i mod 22).
using ChannelKey = std::array<std::uint8_t, 22>;

// Scrambling and unscrambling are the same XOR.
void XorChannelText(std::string* bytes, const ChannelKey& key);

// The file bytes for `text`. None for an empty text or one longer than 255 bytes, and when a scrambled
// byte would be zero: the installer writes the content only up to its first zero byte.
std::optional<std::string> EncodeChannelFile(std::string_view text, const ChannelKey& key);

}  // namespace workflow
