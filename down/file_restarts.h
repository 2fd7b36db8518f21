#pragma once
#include <cstdint>

namespace down {

// How many times this process's downloads have started a file over or cut it shorter (raised
// before the file is touched), so that whoever read a file while it grew knows the bytes it saw
// may no longer be the ones on disk.
std::uint64_t FileRestarts();
void CountFileRestart();

}  // namespace down
