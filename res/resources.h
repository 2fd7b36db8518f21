#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace res {

// The bytes of the resource of this type and id, or an empty span (data() == nullptr)
// when there is none. Type names compare without regard to case, like module resources.
std::span<const std::uint8_t> FindResource(std::string_view type, int id);

}  // namespace res
