#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "workflow/install_state.h"
#include "workflow/workflow_screen.h"

namespace workflow {

// Package kinds of the download progress records.
enum PackageKind : int { kKindList = 0, kKindArchive = 1, kKindArt = 2, kKindData = 3 };

// Turns progress reports into the screen's bars and texts and into milestone records. Runs on
// the owner's thread; the caller draws `screen` after each step.
class ProgressDisplay {
public:
    // Records a stage: status-file section first, then its report.
    using StageRecorder = std::function<void(int stage, const std::string& errorCode, const std::string& cdn)>;

    ProgressDisplay(InstallState& state, machine::Screen& screen, StageRecorder record);

    // One download progress step of a file (kind, its URL, bytes so far, bytes per millisecond).
    // Returns the host class of the URL ("1", "2", "3" or "").
    void OnDownloadProgress(int kind, const std::string& url, double bytes, double speed);

    // One extraction progress step, in bytes of unpacked data.
    void OnExtractProgress(std::uint64_t total, std::uint64_t completed);

private:
    void UpdateSpeedLine();
    void UpdateRemainingLine(double remainingSeconds, bool defined);
    void RecordDownloadMilestones(const std::string& cdn);

    InstallState& state_;
    machine::Screen& screen_;
    StageRecorder record_;
    // Each milestone is recorded once per run of the installer, whatever restarts happen.
    bool downloadMilestones_[6] = {};
    bool extractMilestones_[3] = {};
};

// "Download: %.1fMB/%.1fMB", "Speed: %.1f MB/S" / "Speed: %.2f KB/S", "Estimated time: 00:%.2d:%.2d".
std::string AmountText(double doneMiB, double totalMiB);
std::string SpeedText(double bytesPerMs);
std::string RemainingText(int minutes, int seconds);

}  // namespace workflow
