#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "down/down_base.h"
#include "down/run_result.h"
#include "down/https_transfer.h"
#include "platform/unique_fd.h"

namespace down {

// The multi-file HTTPS downloader: every line of a URL list is one file, all fetched at the
// same time, each on its own thread, into "<name>.kv!" and moved to "<name>" once complete.
class CDownNN final : public CDownBase {
public:
    static constexpr std::size_t kMaxFiles = 64;

    explicit CDownNN(std::int32_t id);
    ~CDownNN() override;

    // 1 when every file of the list is complete, 0 otherwise. Signals `done` when it ends.
    RunResult Run(const char* urls, const char* folder, void* window);
    // Why the last Run returned 0: the reason of the first file of the list that failed, or
    // kOther when the run failed before or after its transfers. Read on the thread that ran it.
    TransferFailure failure() const { return failure_; }
    // Set before Run: a file whose server offers another size fails with kWrongSize.
    ExpectedSizes expectedSizes;

private:
    // Makes a task per line; false when a line was refused (the lines before it are kept).
    bool Prepare(std::string_view urls, const std::string& folder);
    // A line naming a file an earlier line names is skipped (logged), not refused.
    bool AddTask(std::string_view line, const std::string& folder);
    bool HasTaskNamed(std::string_view name) const;
    RunResult Transfer(void* window);
    // Starts the job of one task; false when its temporary file or its thread cannot be made.
    bool StartJob(DownTask& task, void* window);
    bool Promote(const TransferJob& transfer);
    // Keeps the first reason of the run (a failed file without one counts as kOther).
    void Record(TransferFailure failure);
    // Removes the temporary file of a transfer that got no byte: nothing is left to resume.
    void DropEmptyTemp(const TransferJob& transfer);
    void JoinAll();

    std::vector<std::unique_ptr<DownTask>> tasks_;
    std::vector<std::unique_ptr<TransferJob>> jobs_;
    TransferFailure failure_ = TransferFailure::kNone;
    std::int32_t abortRun_ = 0;  // raised when the run gives up on transfers it started
    // The target folder: every file of the run is opened, renamed and removed below it, never
    // through a symbolic link.
    platform::UniqueFd folder_;
};

}  // namespace down
