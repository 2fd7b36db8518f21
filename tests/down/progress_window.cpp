/*
 * Records the progress messages that a callback window receives, so tests can check them after
 * NN_Down_nn or wait on them during it. The library calls OnMessage with the object as context.
 * Each access to reports_ and others_ holds mutex_, and OnMessage notifies reported_ after each
 * progress report so that WaitForBytes can wake up.
 */
#include "tests/down/progress_window.h"

#include <chrono>
#include <stdexcept>

#include "down/nn_down.h"

namespace downtest {

ProgressWindow::ProgressWindow() : handle_(NN_MakeCallbackWindow(&ProgressWindow::OnMessage, this)) {
    if (handle_ == nullptr) {
        throw std::runtime_error("no callback window");
    }
}

ProgressWindow::~ProgressWindow() {
    NN_FreeCallbackWindow(handle_);
}

// Messages that are not progress, or that carry a null job, only raise others_. Each report is
// appended under the job's final path, and allRunning stays true only while every report is
// running and names this window.
std::intptr_t ProgressWindow::OnMessage(void* context, std::uint32_t message, std::uintptr_t wParam,
                                        std::intptr_t lParam) {
    auto* self = static_cast<ProgressWindow*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (message != WM_DOWN_PROGRESS || wParam == 0) {
        ++self->others_;
        return 0;
    }
    const auto* job = reinterpret_cast<const FileJob*>(wParam);
    FileReports& r = self->reports_[job->finalPath];
    r.kind = job->kind;
    r.bytes.push_back(job->bytesDone);
    r.remoteLength = job->remoteLength;
    r.allRunning = r.allRunning && lParam == NN_PROGRESS_RUNNING && job->window == self->handle_;
    self->reported_.notify_all();
    return 0;
}

std::map<std::string, FileReports> ProgressWindow::Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

int ProgressWindow::OtherMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return others_;
}

// Returns true as soon as the latest count of any file reaches `bytes`; the predicate is rechecked
// after each notify.
bool ProgressWindow::WaitForBytes(std::int64_t bytes, int waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return reported_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
        for (const auto& [path, r] : reports_) {
            if (!r.bytes.empty() && r.bytes.back() >= bytes) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace downtest
