#pragma once
#include <string>

namespace testsupport {

// MD5 of `text` in upper-case hex, computed by the openssl program: an independent reference.
std::string ReferenceMd5(const std::string& text);

// `text` is exactly `size` characters of 0-9 and A-F.
bool IsUpperHex(const std::string& text, std::size_t size);

}  // namespace testsupport
