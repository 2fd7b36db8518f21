#pragma once
#include <string>
#include <string_view>

// Stand-in until the digests module lands; same name and contract.
namespace verify {
std::string Md5Hex(std::string_view text);
}
