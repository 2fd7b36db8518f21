#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "report/report_state.h"

namespace report {

// What a report thread is given: its own copy, taken when the report is started.
struct EventTask {
    const ReportState* window = nullptr;
    int type = 0;
    // The body, made when the report was started: its section is read back right after it was
    // written, before a later stage can overwrite it. Empty: made by the thread.
    std::string body;
};

// Longest wait for the Play and Quit reports: the connection attempt's own bound (name lookup
// 2.5 s, three attempts of 5 s) and a little more, so an unreachable analytics host cannot hang
// the installer.
constexpr std::chrono::milliseconds kFinalReportWait{20000};

class ReportDone;

// The end of one report, for the callers that wait for it (Quit and Play).
class ReportWait {
public:
    // True once the report has ended (at once when there is none); false when `limit` passed first.
    bool Wait(std::chrono::milliseconds limit = kFinalReportWait);

private:
    friend ReportWait ReportEvent(const ReportState* window, int type);
    std::shared_ptr<ReportDone> done_;
};

// "http://" + report host + "/mobile/event".
std::string EventEndpoint();

// The thread procedure: token, body, one POST, reply dropped. 0 when there is no task or window.
int SendEventReport(const EventTask* task);

// Queues the report of stage `type` with the process's reporter, which sends every report on a
// thread of its own without waiting for the ones before it. The caller has written the stage's
// section first; it is read at once, on the caller's thread.
ReportWait ReportEvent(const ReportState* window, int type);

// Waits until every report started so far has ended, or `limit` has passed; true when none is
// left. A program that ends on its own (not by a crash) calls it so that its last reports go out.
bool WaitForPendingReports(std::chrono::milliseconds limit = kFinalReportWait);
// The reports queued or going out end at once: the process is about to end.
void StopPendingReports();

// The start-up report, sent on the calling thread with fixed values and the version the window
// holds now (empty at start-up, and then left out).
void SendStartupReport(const ReportState* window, int type, const std::string& version);

}  // namespace report
