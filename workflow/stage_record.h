#pragma once
#include <memory>
#include <string>

#include "report/event_report.h"
#include "report/report_state.h"
#include "workflow/install_state.h"
#include "status/status_file.h"

namespace workflow {

// Sends the report of a stage whose status-file section the caller has just written.
class StageReporter {
public:
    virtual ~StageReporter() = default;
    virtual report::ReportWait Send(int stage) = 0;
    // The reports still going out end at once: the process is about to end.
    virtual void StopAll() = 0;
};

// The process's reporter, reading `state` (which outlives it) for every report.
std::unique_ptr<StageReporter> MakeProcessReports(const report::ReportState& state);

// The values a stage records now: those of `state`, the extraction bar's `extractPercent`.
StageValues CurrentStageValues(const InstallState& state, int extractPercent, const std::string& errorCode = "",
                               const std::string& cdn = "");

// Records a stage: its status-file section first, which the report then reads back.
report::ReportWait RecordStage(StageReporter& reports, int stage, const StageValues& values);

}  // namespace workflow
