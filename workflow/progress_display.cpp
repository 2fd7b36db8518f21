/*
 * Turns download and extraction progress into the screen's lines and bars and into stage records.
 * OnDownloadProgress updates the InstallState's byte count for the package, then derives MiB done,
 * percent, average speed and time left. From these it sets the status, speed, remaining and amount
 * lines and the download bar, then records download milestones. OnExtractProgress sets the extract
 * bar from unpacked bytes and records extraction milestones. The milestone flags live in the
 * object, so each threshold is recorded once per ProgressDisplay.
 */
#include "workflow/progress_display.h"

#include <cstdio>

#include "workflow/hosts.h"
#include "status/status_file.h"

namespace workflow {
namespace {

constexpr double kMiB = 1048576.0;
// Percent thresholds. The 100 threshold is reached only when the percent is exactly 100.
constexpr int kDownloadThresholds[6] = {1, 5, 10, 30, 70, 100};
constexpr int kExtractThresholds[3] = {5, 30, 100};

// snprintf cuts any text longer than 127 characters.
std::string Format(const char* format, double a, double b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

std::string AmountText(double doneMiB, double totalMiB) {
    return Format("Download: %.1fMB/%.1fMB", doneMiB, totalMiB);
}

std::string SpeedText(double bytesPerMs) {
    // Speed is given in bytes per millisecond: 2048 gives "Speed: 2.0 MB/S" and 512 gives "Speed:
    // 512.00 KB/S".
    return bytesPerMs >= 1024 ? Format("Speed: %.1f MB/S", bytesPerMs / 1024) : Format("Speed: %.2f KB/S", bytesPerMs);
}

std::string RemainingText(int minutes, int seconds) {
    char text[64];
    // "%.2d" pads to two digits: (5, 7) gives "Estimated time: 00:05:07". The hours are always 00.
    std::snprintf(text, sizeof text, "Estimated time: 00:%.2d:%.2d", minutes, seconds);
    return text;
}

ProgressDisplay::ProgressDisplay(InstallState& state, machine::Screen& screen, StageRecorder record)
    : state_(state), screen_(screen), record_(std::move(record)) {}

void ProgressDisplay::OnDownloadProgress(int kind, const std::string& url, double bytes, double speed) {
    const std::string cdn = HostClass(url);
    // A package found complete on disk counts from its verified size.
    if (state_.verifiedArchive != 0 && state_.currentArchive == 0) state_.currentArchive = state_.verifiedArchive;
    if (state_.verifiedArt != 0 && state_.currentArt == 0) state_.currentArt = state_.verifiedArt;
    if (state_.verifiedData != 0 && state_.currentData == 0) state_.currentData = state_.verifiedData;

    // The list's kind and any unknown kind select no count.
    double* current = kind == kKindArchive ? &state_.currentArchive
                      : kind == kKindArt   ? &state_.currentArt
                      : kind == kKindData  ? &state_.currentData
                                           : nullptr;
    if (current == nullptr) {
        return;  // the package list's own progress changes nothing
    }
    // A report of 0 bytes leaves the count as it was.
    if (bytes != 0) {
        *current = bytes;
    }

    // For example, art 1 MiB plus data 2 MiB plus no archive makes 3 MiB; with totalMiB 12, the
    // percent is 25 (truncated).
    state_.doneMiB = (state_.currentArt + state_.currentArchive + state_.currentData) / kMiB;
    int percent = state_.totalMiB > 0 ? static_cast<int>(state_.doneMiB / state_.totalMiB * 100) : 0;

    state_.currentSpeed = speed;
    // The old average, cut to a whole number, is averaged with the previous step's speed.
    // lastSpeed 300 and an old average of 100.7 give 100 and then 200, so the current speed only
    // counts one step later.
    state_.previousWholeAverage = static_cast<double>(static_cast<std::uint32_t>(state_.averageSpeed.load()));
    state_.averageSpeed = (state_.lastSpeed + state_.previousWholeAverage) * 0.5;

    // With a whole average of 0 the time left is unknown: shown like a long time, empty.
    std::uint32_t w = static_cast<std::uint32_t>(state_.averageSpeed.load());
    bool defined = w != 0;
    // MiB left times 1024, divided by the whole average in bytes per millisecond: 10 MiB left at
    // 512 gives 20 seconds.
    state_.remainingSeconds = defined ? (state_.totalMiB - state_.doneMiB) * 1024 / w : 0;

    // 99 percent already shows as 100 and "Downloaded".
    if (percent >= 99) {
        percent = 100;
        screen_.statusLine = "Downloaded";
    } else {
        screen_.statusLine = "Downloading...";
    }
    state_.downloadPercent = percent;

    UpdateSpeedLine();
    UpdateRemainingLine(state_.remainingSeconds, defined);
    screen_.amountLine = AmountText(state_.doneMiB, state_.totalMiB);

    // A nonzero saved position is restored first and then raised to the percent if that is higher,
    // so the bar never drops below it.
    int saved = state_.savedBarPos;
    if (saved != 0) {
        screen_.downloadBar = saved;
    }
    if (saved < percent) {
        screen_.downloadBar = percent;
    }
    state_.lastSpeed = state_.currentSpeed;
    RecordDownloadMilestones(cdn);
}

void ProgressDisplay::UpdateSpeedLine() {
    // A zero speed keeps the old text for two reports. The third writes the zero text and resets
    // the counter, so a lasting zero rewrites it every third report.
    if (state_.currentSpeed != 0) {
        screen_.speedLine = SpeedText(state_.currentSpeed);
        state_.zeroSpeedCount = 0;
    } else if (state_.zeroSpeedCount < 2) {
        ++state_.zeroSpeedCount;  // a short pause keeps the last speed on screen
    } else {
        state_.zeroSpeedCount = 0;
        screen_.speedLine = "Download: 0.00 KB/S";
    }
}

void ProgressDisplay::UpdateRemainingLine(double remainingSeconds, bool defined) {
    // A time left that is unknown, 31 minutes or more, or NaN (which fails the comparison) empties
    // the line.
    if (!defined || !(remainingSeconds < 31 * 60)) {
        screen_.remainingLine = "";
        return;
    }
    // A negative time is treated as 0.
    auto whole = static_cast<std::uint32_t>(remainingSeconds < 0 ? 0 : remainingSeconds);
    int minutes = static_cast<int>(whole / 60), seconds = static_cast<int>(whole % 60);
    if (minutes > 30) {
        screen_.remainingLine = "";
    } else if (seconds != 0) {
        screen_.remainingLine = RemainingText(minutes, seconds);
    }
}

void ProgressDisplay::RecordDownloadMilestones(const std::string& cdn) {
    int percent = state_.downloadPercent;
    for (int i = 0; i < 6; ++i) {
        int threshold = kDownloadThresholds[i];
        // Because 99 is capped to 100 above, the 100 threshold is reached from 99 on. At that
        // point remainingShown is cleared on every call.
        bool reached = threshold == 100 ? percent == 100 : percent >= threshold;
        if (!reached) continue;
        if (threshold == 100) {
            screen_.remainingShown = false;
        }
        if (!downloadMilestones_[i]) {
            downloadMilestones_[i] = true;
            // A jump from 0 to 40 records four stages in a single call: 1, 5, 10 and 30.
            record_(kStageDownloaded, "", cdn);
        }
    }
}

void ProgressDisplay::OnExtractProgress(std::uint64_t total, std::uint64_t completed) {
    // Shifting by 20 truncates to whole MiB, so a total under 1 MiB gives 0.
    float totalMiB = static_cast<float>(total >> 20);
    float doneMiB = static_cast<float>(completed >> 20);
    // Under 1 MiB in all there is no percentage; the bar stays where it is.
    if (totalMiB > 0) {
        float percent = doneMiB / totalMiB * 100.0f;
        // A percent outside 0..100, where completed exceeds total, is ignored.
        if (percent >= 0 && percent <= 100) {
            screen_.extractBar = static_cast<int>(percent);
        }
    }
    // Milestones are checked against the bar even when this step left it unchanged.
    int p = screen_.extractBar;
    for (int i = 0; i < 3; ++i) {
        int threshold = kExtractThresholds[i];
        bool reached = threshold == 100 ? p == 100 : p >= threshold;
        if (reached && !extractMilestones_[i]) {
            extractMilestones_[i] = true;
            record_(kStageDecompress, "", "");
        }
    }
}

}  // namespace workflow
