#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "down/nn_down.h"
#include "down/transfer_failure.h"
#include "platform/unique_fd.h"

namespace down {

// One file's transfer: the progress record a window sees, and what the run keeps beside it.
struct TransferJob {
    FileJob job{};
    const std::int32_t* runAbort = nullptr;  // raised by the run when it must end before its time
    std::int64_t written = 0;                // bytes appended by the current request
    int writeErrno = 0;                      // errno of a failed write of the file, 0 when none
    std::uint32_t reportTick = 0;            // when the window was last told of the progress
    // Why the file was not delivered (kNone when it was); written by the worker, read after its join.
    TransferFailure failure = TransferFailure::kNone;
    // The temporary file, opened for appending below the target folder before the worker starts;
    // every write, length and truncation goes through it, never through its path.
    platform::UniqueFd file;
    // The buffer of the stream over `file`; outlives it, as every stream is closed by the request
    // that opened it.
    std::unique_ptr<char[]> streamBuffer;
    std::string fileName;              // the final name in the target folder; the temporary one adds ".kv!"
    std::int64_t expectedLength = -1;  // the size the caller expects, -1 when any will do
    std::thread worker;
};

// The kind of a file by its exact name (1 "morvane.7z", 2 "art.vpk", 3 "data.vpk", else 0).
std::int32_t FileKind(std::string_view fileName);

// Worker procedure: fetches the job's URL into its temporary file (`file`), resuming from the
// file's length, and sets the job's status to 0 when the file is complete.
void TransferFile(TransferJob* transfer);

// Length of the transfer's temporary file, -1 when it cannot be read.
std::int64_t TempFileLength(const TransferJob& transfer);

}  // namespace down
