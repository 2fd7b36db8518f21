#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/message_target.h"
#include "workflow/job_results.h"

namespace workflow {

// Posted to the owner's window when the inbox has something new; the owner then drains it.
constexpr std::uint32_t kWmWorkflowInbox = platform::kWmUser + 310;

// One download progress step, copied out of the engine's record.
struct DownloadStep {
    int kind = 0;
    std::string url;
    double bytes = 0;
    double speed = 0;
    bool received = false;  // bytes arrived in this transfer (beyond where it resumed)
};

struct ExtractStep {
    std::uint64_t total = 0;
    std::uint64_t completed = 0;
    std::uint64_t files = 0;
};

struct JobDone {
    std::uint64_t job = 0;
    JobResult result;
};

// What the workers hand to the owner. `tag` names the start (or the extraction) it belongs to,
// so the owner drops whatever a superseded start sends late.
struct InboxItem {
    std::uint64_t tag = 0;
    std::variant<DownloadStep, ExtractStep, JobDone> what;
};

// The queue from the workers to the owner thread. Workers push; the owner takes everything at once
// when the wake-up message arrives. Nothing in it points anywhere: dropping it leaks nothing.
class WorkflowInbox {
public:
    // Where the wake-up goes; set on the owner thread before any worker runs.
    void SetWindow(platform::WindowHandle window);
    void Push(InboxItem item);
    std::deque<InboxItem> TakeAll();

private:
    std::mutex mutex_;
    std::deque<InboxItem> items_;
    platform::WindowHandle window_ = nullptr;
    bool wakePending_ = false;
};

// The progress receiver one start (or one extraction) hands to the engine and the extraction: it
// copies each progress message into the inbox with its tag and returns at once, so a transfer
// never waits for the owner thread.
class TaggedProgressTarget final : public platform::MessageTarget {
public:
    TaggedProgressTarget(std::shared_ptr<WorkflowInbox> inbox, std::uint64_t tag)
        : inbox_(std::move(inbox)), tag_(tag) {}
    std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    bool Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    std::shared_ptr<WorkflowInbox> inbox_;
    std::uint64_t tag_;
};

}  // namespace workflow
