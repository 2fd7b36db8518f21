#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "down/down_base.h"
#include "down/run_result.h"
#include "down/progress_meter.h"
#include "down/segment_log.h"
#include "platform/unique_fd.h"

namespace down {

// The socket downloader: one file from several sources (mirrors) at once, one byte range per
// source, each fetched by its own thread into the one target file. A segment log beside the
// file lets a later call resume every part where it stopped.
class CDownN1 final : public CDownBase {
public:
    explicit CDownN1(std::int32_t id);
    ~CDownN1() override;

    // 1 when the file is complete, 0 otherwise. Signals `done` when it ends.
    RunResult Run(const char* urls, const char* folder, void* window, std::uint32_t period);

private:
    // One part's thread and whether it has ended; guarded by slotLock_.
    struct Slot {
        std::thread thread;
        bool ended = false;
    };

    bool Prepare(std::string_view urls, const std::string& folder);
    // Opens and locks the target; false (logged) when it cannot be opened or another run holds it.
    bool TakeTarget();
    void ReleaseTarget();
    bool TakeLine(std::string_view line);
    RunResult RunProper(void* window, std::uint32_t period);
    // `*busy` is set when another run holds the segment log.
    bool LoadParts(const std::string& targetPath, int file, bool* busy);
    void TrimToSize(int file) const;
    void MakeParts();
    void AttachParts(int file);
    void StartPart(std::size_t index);
    void Monitor();
    void AfterThreadEnded(std::size_t index, int* finished);
    // True when the part it stopped turned out complete (it then counts as finished too).
    bool TakeOver(std::size_t finished);
    void JoinSlot(std::size_t index);
    void SettleAfterTakeOver();
    bool Complete() const;

    DownTask task_;
    bool haveTask_ = false;
    platform::UniqueFd target_;  // the locked target file, from the preparation to the end of the run
    bool madeTarget_ = false;    // this call created it
    PartList parts_;
    std::unique_ptr<std::int32_t[]> partStops_;
    bool diskRefused_ = false;  // a part's write failed on the disk: the call ends without restarts
    std::vector<Slot> slots_;
    std::mutex slotLock_;
    std::condition_variable slotEnded_;
    ProgressBlock progress_;
};

}  // namespace down
