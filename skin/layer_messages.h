#pragma once
#include <cstdint>

#include "platform/message_target.h"

namespace skin {

// Requests the translucent window accepts through its window handle.
constexpr std::uint32_t WM_LAYER_REFRESH = platform::kWmUser + 444;   // wParam 1: nothing; other: compose again
constexpr std::uint32_t WM_LAYER_MINIMIZE = platform::kWmUser + 445;  // minimise (the controls go with it)
constexpr std::uint32_t WM_LAYER_RESTORE = platform::kWmUser + 446;   // show normally and bring to the front

}  // namespace skin
