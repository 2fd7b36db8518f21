#include "report/event_report.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "down/net/http_client.h"
#include "platform/settings.h"
#include "report/event_body.h"
#include "report/event_token.h"
#include "workflow/status_file.h"

namespace report {

struct ReportWait::Done {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
};

namespace {

std::string TokenHeader() {
    // The token ends with its own line feed, which closes the header line.
    return "_SD_TOKEN_: " + BuildEventToken();
}

void Post(const std::string& header, const std::string& body) {
    down::net::HttpSendOnce(EventEndpoint(), header, nullptr, false, body);
}

bool Waited(int type) {
    return type == workflow::kStageQuit || type == workflow::kStagePlay;
}

}  // namespace

ReportWait& ReportWait::operator=(ReportWait&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) {
            thread_.detach();
        }
        done_ = std::move(other.done_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

ReportWait::~ReportWait() {
    if (thread_.joinable()) {
        thread_.detach();
    }
}

bool ReportWait::Wait(std::chrono::milliseconds limit) {
    if (!done_) {
        return true;
    }
    {
        std::unique_lock<std::mutex> lock(done_->mutex);
        if (!done_->ended.wait_for(lock, limit, [&] { return done_->finished; })) {
            return false;
        }
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    return true;
}

std::string EventEndpoint() {
    return "http://" + platform::CurrentSettings().reportHost + "/mobile/event";
}

int SendEventReport(const EventTask* task) {
    if (task == nullptr || task->window == nullptr) {
        return 0;
    }
    std::string header = TokenHeader();
    Post(header, task->body.empty() ? BuildEventBody(*task->window, task->type) : task->body);
    return 1;
}

namespace {

// Report threads still running, for WaitForPendingReports, and the latest one started: each
// report goes out after the one before it, so the analytics service sees the stages in order.
struct Pending {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
    std::shared_ptr<ReportWait::Done> latest;
};

Pending& PendingReports() {
    static Pending* pending = new Pending();  // report threads may outlive static destruction
    return *pending;
}

}  // namespace

bool WaitForPendingReports(std::chrono::milliseconds limit) {
    Pending& p = PendingReports();
    std::unique_lock<std::mutex> lock(p.mutex);
    return p.ended.wait_for(lock, limit, [&] { return p.count == 0; });
}

ReportWait ReportEvent(const ReportState* window, int type) {
    ReportWait wait;
    auto done = std::make_shared<ReportWait::Done>();
    std::thread thread;
    try {
        EventTask task{window, type, window != nullptr ? BuildEventBody(*window, type) : std::string()};
        std::shared_ptr<ReportWait::Done> previous;
        {
            std::lock_guard<std::mutex> lock(PendingReports().mutex);
            ++PendingReports().count;
            previous = std::exchange(PendingReports().latest, done);
        }
        thread = std::thread([task = std::move(task), done, previous] {
            if (previous) {
                // Bounded: a report that hangs delays the next one, never blocks it for good.
                std::unique_lock<std::mutex> lock(previous->mutex);
                previous->ended.wait_for(lock, kFinalReportWait, [&] { return previous->finished; });
            }
            SendEventReport(&task);
            {
                std::lock_guard<std::mutex> lock(done->mutex);
                done->finished = true;
                done->ended.notify_all();
            }
            Pending& p = PendingReports();
            std::lock_guard<std::mutex> lock(p.mutex);
            --p.count;
            p.ended.notify_all();
        });
    } catch (const std::system_error&) {
        {
            std::lock_guard<std::mutex> lock(done->mutex);
            done->finished = true;  // the next report need not wait for this one
        }
        std::lock_guard<std::mutex> lock(PendingReports().mutex);
        --PendingReports().count;
        return wait;  // no thread to be had: the report is dropped like a failed one
    }
    if (!Waited(type)) {
        thread.detach();
        return wait;
    }
    wait.done_ = std::move(done);
    wait.thread_ = std::move(thread);
    return wait;
}

void SendStartupReport(const ReportState* window, int type, const std::string& version) {
    if (window == nullptr) {
        return;
    }
    std::string header = TokenHeader();
    Post(header, BuildEventJson(type, StartupFields(version)));
}

}  // namespace report
