#pragma once
#include <cstdint>
#include <memory>

#include "platform/message_target.h"

namespace extract {

// One progress step as the window reads it, in bytes of unpacked data.
struct ExtractProgress {
    std::uint64_t total = 0;
    std::uint64_t completed = 0;
    std::uint64_t files = 0;  // entries written so far (files, folders and links)
};

// Posted with a heap snapshot of ExtractProgress as wParam and the marker as lParam.
constexpr std::uint32_t WM_DECOMPRESS_PROGRESS = platform::kWmUser + 302;
constexpr std::intptr_t kDecompressMarker = 5665;

// The window's side of the message: every posted snapshot belongs to the handler that takes it.
inline std::unique_ptr<ExtractProgress> AdoptProgress(std::uintptr_t wParam) {
    return std::unique_ptr<ExtractProgress>(reinterpret_cast<ExtractProgress*>(wParam));
}

}  // namespace extract
