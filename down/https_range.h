#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace down {

// Reads `length` bytes (at most 64 MiB) from `offset` of the file at an https URL by one range
// request, within `timeoutSeconds`. False on any failure, and when the server answers with anything
// but exactly those bytes (a host that ignores ranges answers 200 with the whole file: refused
// at its first bytes). The request says "X-Morvane-Fetch: part", telling it from a download.
bool HttpsGetRange(const std::string& url, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>* bytes,
                   long timeoutSeconds = 10);

}  // namespace down
