/*
 * Connects stage recording to the process's report functions: ProcessReports forwards Send and
 * StopAll to them, holding the ReportState by reference, so that state must outlive the reporter.
 * CurrentStageValues gathers an install's values for a stage. RecordStage writes the stage section
 * before sending the report that reads it.
 */
#include "workflow/stage_record.h"

#include "platform/tick.h"

namespace workflow {
namespace {

class ProcessReports final : public StageReporter {
public:
    explicit ProcessReports(const report::ReportState& state) : state_(state) {}
    report::ReportWait Send(int stage) override { return report::ReportEvent(&state_, stage); }
    void StopAll() override { report::StopPendingReports(); }

private:
    const report::ReportState& state_;
};

}  // namespace

std::unique_ptr<StageReporter> MakeProcessReports(const report::ReportState& state) {
    return std::make_unique<ProcessReports>(state);
}

StageValues CurrentStageValues(const InstallState& state, int extractPercent, const std::string& errorCode,
                               const std::string& cdn) {
    StageValues values;
    values.version = state.version;
    values.downloadPercent = state.downloadPercent;
    values.extractPercent = extractPercent;
    values.averageSpeed = TruncateSpeed(state.averageSpeed);
    // The elapsed time runs from the install's start tick to now.
    values.elapsed = ElapsedTimeText(platform::TickCount(), state.startTick);
    values.errorType = errorCode;
    values.cdn = cdn;
    return values;
}

report::ReportWait RecordStage(StageReporter& reports, int stage, const StageValues& values) {
    WriteStageSection(stage, values);  // the report reads the section back: write first
    return reports.Send(stage);
}

}  // namespace workflow
