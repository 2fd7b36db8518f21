#include "report/event_report.h"

#include "down/net/http_client.h"
#include "platform/debug_log.h"
#include "platform/settings.h"
#include "report/event_body.h"
#include "report/event_token.h"
#include "report/reporter.h"

namespace report {

namespace {

std::string TokenHeader() {
    // The token ends with its own line feed, which closes the header line.
    return "_SD_TOKEN_: " + BuildEventToken();
}

void Post(const std::string& header, const std::string& body, const std::int32_t* stopFlag = nullptr) {
    const std::string endpoint = EventEndpoint();
    switch (down::net::HttpSendOnce(endpoint, header, stopFlag, false, body)) {
        case down::net::SendResult::kAnswered:
        case down::net::SendResult::kSent:
        case down::net::SendResult::kStopped: break;
        case down::net::SendResult::kUnreachable:
            platform::DebugLog("event report: %s could not be reached\n", endpoint.c_str());
            break;
        case down::net::SendResult::kNotSent:
            platform::DebugLog("event report: not sent to %s (bad address, too large or no usable proxy)\n",
                               endpoint.c_str());
            break;
    }
}

void PostReport(const std::string& body, const std::int32_t* stopFlag) {
    Post(TokenHeader(), body, stopFlag);
}

// The process's reports all go through one reporter; it lives until the program's static
// objects are destroyed (a program ending with _Exit leaves it to the system).
Reporter& ProcessReporter() {
    static Reporter reporter(PostReport);
    return reporter;
}

}  // namespace

bool ReportWait::Wait(std::chrono::milliseconds limit) {
    return !done_ || done_->Wait(limit);
}

std::string EventEndpoint() {
    return "http://" + platform::CurrentSettings().reportHost + "/mobile/event";
}

int SendEventReport(const EventTask* task) {
    if (task == nullptr || task->window == nullptr) {
        return 0;
    }
    PostReport(task->body.empty() ? BuildEventBody(*task->window, task->type) : task->body, nullptr);
    return 1;
}

bool WaitForPendingReports(std::chrono::milliseconds limit) {
    return ProcessReporter().WaitIdle(limit);
}

void StopPendingReports() {
    ProcessReporter().StopAll();
}

ReportWait ReportEvent(const ReportState* window, int type) {
    ReportWait wait;
    if (window == nullptr) {
        return wait;
    }
    // The section is read now, right after the caller wrote it, before a later stage can
    // overwrite it.
    wait.done_ = ProcessReporter().Queue(BuildEventBody(*window, type));
    return wait;
}

void SendStartupReport(const ReportState* window, int type, const std::string& version) {
    if (window == nullptr) {
        return;
    }
    Post(TokenHeader(), BuildEventJson(type, StartupFields(version)));
}

}  // namespace report
