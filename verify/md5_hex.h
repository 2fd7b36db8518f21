#pragma once
#include <string>
#include <string_view>

namespace verify {

// MD5 of `bytes` as 32 upper-case hex characters, byte 0 first. Empty only when the crypto
// library refuses MD5 (a FIPS-only build), so a caller never signs with a made-up value.
std::string Md5Hex(std::string_view bytes);

}  // namespace verify
