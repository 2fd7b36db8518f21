#pragma once
#include <cstdint>
#include <string_view>
#include <thread>

#include "down/nn_down.h"

namespace down {

// One file's transfer: the progress record a window sees, and what the run keeps beside it.
struct TransferJob {
    FileJob job{};
    const std::int32_t* runAbort = nullptr;  // raised by the run when it must end before its time
    std::int64_t written = 0;                // bytes appended by the current request
    std::thread worker;
};

// The kind of a file by its exact name (1 "morvane.7z", 2 "art.vpk", 3 "data.vpk", else 0).
std::int32_t FileKind(std::string_view fileName);

// Worker procedure: fetches the job's URL into its temporary file, resuming from the file's
// length, and sets the job's status to 0 when the file is complete.
void TransferFile(TransferJob* transfer);

}  // namespace down
