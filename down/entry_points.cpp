// The exported entry points: each download call registers its downloader in the task table
// for the time of the call, so that other threads can stop it.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "down/down_api.h"
#include "down/down_log.h"
#include "down/down_n1.h"
#include "down/down_nn.h"
#include "down/engine_state.h"
#include "down/nn_down.h"
#include "down/run_result.h"
#include "down/stop_flag.h"

namespace down {
namespace {

constexpr auto kStopSettle = std::chrono::milliseconds(100);

// Holds a downloader in the task table from construction to destruction.
class Registration {
public:
    explicit Registration(std::shared_ptr<CDownBase> task) : task_(std::move(task)) {
        std::lock_guard<std::mutex> lock(Engine().taskLock);
        Engine().tasks.push_back(task_);
        // A group stopped before this call registered stops it too.
        if (GroupStoppedLocked(task_->stopGroup)) {
            WriteFlag(&task_->stopFlag, 1);
        }
    }
    ~Registration() { Release(); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // Takes the downloader out of the table; true when its stop flag had been raised. A stopper
    // still waiting on it keeps it alive until the wait is over.
    bool Release() {
        if (!task_) {
            return false;
        }
        std::lock_guard<std::mutex> lock(Engine().taskLock);
        auto& tasks = Engine().tasks;
        tasks.erase(std::remove(tasks.begin(), tasks.end(), task_), tasks.end());
        const bool stopped = StopRaised(&task_->stopFlag);
        task_.reset();
        return stopped;
    }

private:
    std::shared_ptr<CDownBase> task_;
};

std::int32_t DownloadAll(const char* urls, const char* folder, void* window, std::int32_t id, std::uint64_t stopGroup,
                         TransferFailure* failure, const ExpectedSizes* expected) {
    // Private copies: the caller's buffers may change while the run works.
    std::unique_ptr<std::string> urlCopy = urls != nullptr ? std::make_unique<std::string>(urls) : nullptr;
    std::unique_ptr<std::string> folderCopy = folder != nullptr ? std::make_unique<std::string>(folder) : nullptr;
    auto task = std::make_shared<CDownNN>(id);
    task->stopGroup = stopGroup;
    if (expected != nullptr) task->expectedSizes = *expected;
    Registration registration(task);
    RunResult result =
        task->Run(urlCopy ? urlCopy->c_str() : nullptr, folderCopy ? folderCopy->c_str() : nullptr, window);
    *failure = result == RunResult::kComplete ? TransferFailure::kNone : task->failure();
    task.reset();
    if (registration.Release()) {
        result = RunResult::kStopped;
        *failure = TransferFailure::kNone;
    }
    return ApiCode(result);
}

}  // namespace

std::int32_t DownloadFiles(const char* urls, const char* folder, platform::WindowHandle window, std::int32_t id,
                           std::uint64_t stopGroup, TransferFailure* failure, const ExpectedSizes* expected) {
    TransferFailure ignored = TransferFailure::kNone;
    TransferFailure& reason = failure != nullptr ? *failure : ignored;
    reason = TransferFailure::kOther;
    if (!EngineReady()) {
        DownLog("init fail");
        return 0;
    }
    DownLog("NN_nn in --> id: %d", id);
    std::int32_t result = 0;
    try {
        result = DownloadAll(urls, folder, static_cast<void*>(window), id, stopGroup, &reason, expected);
    } catch (...) {  // out of memory or threads: nothing may reach the C caller
        reason = TransferFailure::kOther;
        return 0;
    }
    DownLog("NN_nn out <-- id: %d, exit: %d", id, result);
    return result;
}

}  // namespace down

using down::DownLog;

extern "C" NN_API std::int32_t NN_Down_nn(const char* urls, const char* folder, void* window, std::int32_t id,
                                          std::int32_t) {
    return down::DownloadFiles(urls, folder, static_cast<platform::WindowHandle>(window), id, 0);
}

extern "C" NN_API std::int32_t NN_Down_n1(const char* urls, const char* folder, void* window, std::int32_t id,
                                          std::int32_t period) {
    try {
        std::unique_ptr<std::string> urlCopy = urls != nullptr ? std::make_unique<std::string>(urls) : nullptr;
        std::unique_ptr<std::string> folderCopy = folder != nullptr ? std::make_unique<std::string>(folder) : nullptr;
        auto task = std::make_shared<down::CDownN1>(id);
        down::Registration registration(task);
        const down::RunResult result =
            task->Run(urlCopy ? urlCopy->c_str() : nullptr, folderCopy ? folderCopy->c_str() : nullptr, window,
                      period > 0 ? static_cast<std::uint32_t>(period) : 1u);
        task.reset();
        registration.Release();  // a stopped call of this kind ends as a failed one
        return down::ApiCode(result);
    } catch (...) {  // out of memory or threads: nothing may reach the C caller
        return 0;
    }
}

extern "C" NN_API std::int32_t NN_Stop(std::int32_t id) {
    if (!down::EngineReady()) {
        DownLog("init fail");
        return 0;
    }
    DownLog("NN_Stop in --> id: %d", id);
    std::shared_ptr<down::CDownBase> found;
    {
        std::lock_guard<std::mutex> lock(down::Engine().taskLock);
        for (const auto& task : down::Engine().tasks) {
            if (task->taskId == id) {
                down::WriteFlag(&task->stopFlag, 1);
                found = task;
                break;
            }
        }
    }
    if (!found) {
        DownLog("NN_stop out <-- id: null");
        return 0;
    }
    down::IncrementFlag(&found->stopFlag);
    if (found->type == down::CDownBase::kTypeSockets || found->type == down::CDownBase::kTypeHttps) {
        found->done.Wait();
        std::this_thread::sleep_for(down::kStopSettle);
    } else {
        DownLog("NN_stop type error");
    }
    DownLog("NN_stop out <-- id: %d", found->taskId);
    return 1;
}

extern "C" NN_API std::int32_t New_Stop(void) {
    if (!down::EngineReady()) {
        DownLog("init fail");
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(down::Engine().taskLock);
        for (const auto& task : down::Engine().tasks) {
            down::WriteFlag(&task->stopFlag, 1);
        }
    }
    std::this_thread::sleep_for(down::kStopSettle);
    return 1;
}
