/*
 * Passes items from worker threads to the owner thread through a mutex-guarded deque. The first
 * Push after a drain posts a single wake-up to the owner's window, and TakeAll swaps the whole
 * queue out and rearms that wake-up. TaggedProgressTarget turns the engine's and the extraction's
 * progress messages into items tagged with their start.
 */
#include "workflow/workflow_inbox.h"

#include "down/nn_down.h"
#include "extract/decompress_progress.h"
#include "extract/extract_progress.h"

namespace workflow {

void WorkflowInbox::SetWindow(platform::WindowHandle window) {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
}

// wakePending_ limits this to one message per drain: a push made while a wake-up is outstanding
// only appends.
void WorkflowInbox::Push(InboxItem item) {
    platform::WindowHandle wake = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(item));
        if (!wakePending_) {
            wakePending_ = true;
            wake = window_;
        }
    }
    // Outside the lock: the owner takes the lock while it handles the wake-up.
    if (wake != nullptr && !platform::PostTo(wake, kWmWorkflowInbox, 0, 0)) {
        std::lock_guard<std::mutex> lock(mutex_);
        wakePending_ = false;  // the window is closing: the items wait for the owner's own drain
    }
}

std::deque<InboxItem> WorkflowInbox::TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the same lock as the swap, so a racing push either lands in `taken` or posts a
    // fresh wake-up.
    wakePending_ = false;
    std::deque<InboxItem> taken;
    taken.swap(items_);
    return taken;
}

// Only running download progress is queued, and every other message is answered with 0. The fields
// are copied so the item never points into the engine's record.
std::intptr_t TaggedProgressTarget::Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    const auto* job = reinterpret_cast<const FileJob*>(wParam);
    if (message != WM_DOWN_PROGRESS || job == nullptr || lParam != NN_PROGRESS_RUNNING) {
        return 0;
    }
    DownloadStep step;
    step.kind = job->kind;
    step.url = job->url;
    step.bytes = static_cast<double>(job->bytesDone);
    step.speed = job->speed;
    // A transfer that resumed at 500 bytes and now holds 800 has received bytes; one still at 500
    // has not.
    step.received = job->bytesDone > job->resumeOffset;
    inbox_->Push({tag_, std::move(step)});
    return 0;
}

bool TaggedProgressTarget::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message != extract::WM_DECOMPRESS_PROGRESS) {
        return false;
    }
    // The record arriving in wParam is adopted and freed here even when the marker does not match.
    // True tells the sender that the message was taken.
    std::unique_ptr<extract::ExtractProgress> record = extract::AdoptProgress(wParam);
    if (record == nullptr || lParam != extract::kDecompressMarker) {
        return true;
    }
    inbox_->Push({tag_, ExtractStep{record->total, record->completed, record->files}});
    return true;
}

}  // namespace workflow
