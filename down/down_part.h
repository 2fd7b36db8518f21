#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/unique_fd.h"

namespace down {

struct ProgressBlock;

// One byte range of a file, fetched from one source by its own thread and written straight
// into the shared target file at its offset.
struct DownPart {
    static constexpr std::int32_t kChunkSize = 204800;  // bytes per write

    std::int32_t activeMark = -1;    // -1 while bytes remain, 0 when complete
    std::atomic<int> writeError{0};  // errno of a write of the file the disk refused: no mirror can help
    std::int32_t sourceType = 0;     // scheme code: 1 HTTP, 2 FTP
    std::int32_t* taskStop = nullptr;
    std::int32_t* partStop = nullptr;
    std::int32_t taskSequence = 0;
    std::int32_t partSequence = 0;
    std::uint32_t logOffset = 0;  // where this part's record starts in the segment log
    std::uint32_t logLength = 0;  // bytes its record takes there; a record never outgrows it
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::atomic<std::int64_t> done{0};  // read by the log rewrite while the part receives
    std::string host;
    std::string path;
    std::string ftpUser;
    std::string ftpPassword;
    std::int32_t port = 0;
    ProgressBlock* progress = nullptr;
    int targetFile = -1;
    std::int32_t chunkSize = kChunkSize;
    // The open, locked segment log the run's parts share, or none; closed when the last lets go.
    std::shared_ptr<platform::UniqueFd> logFile;
    std::uint32_t startDelay = 0;  // ms slept at the start of the part's thread
    double speed = 0.0;            // bytes per ms, guarded by speedLock
    std::mutex speedLock;
    std::uint32_t threadStartTick = 0;
    std::int64_t doneAtThreadStart = 0;
};

}  // namespace down
