#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace workflow {

// Run states of the install workflow. 3 is never used.
enum RunState : std::int32_t {
    kIdle = 0,
    kRunning = 1,
    kPaused = 2,
    kFailed = 4,      // the next start moves to the next host
    kAllChecked = 5,  // finishing
};

// Everything the workflow, the progress display and the window share. Flags and the run state
// are single values written by one side and read by others, so they are atomics.
struct InstallState {
    std::atomic<std::int32_t> runState{kIdle};
    std::atomic<bool> archiveReady{false};
    std::atomic<bool> extracted{false};
    std::atomic<bool> packagesReady{false};
    std::atomic<bool> extracting{false};
    std::atomic<bool> packageDownloadError{false};
    std::atomic<bool> archiveDownloadError{false};
    std::atomic<bool> extractionError{false};
    std::atomic<bool> checkError{false};

    // Written on the window's thread at a start, read by the workers of that start.
    std::string installFolder;   // ends with '/' once a start has passed its folder step
    std::string downloadFolder;  // install folder + "tmp_download"
    std::string currentBaseUrl;
    std::atomic<std::uint32_t> startTick{0};
    std::atomic<int> savedBarPos{0};

    // Written by the main worker before the package worker starts; read-only afterwards.
    std::string version;
    double totalMiB = 0;  // the fetched list's size

    // Bytes found complete on disk; each written by the fetch of its own package.
    std::atomic<double> verifiedArchive{0};
    std::atomic<double> verifiedArt{0};
    std::atomic<double> verifiedData{0};

    // Progress values, kept on the window's thread.
    double currentArchive = 0, currentArt = 0, currentData = 0;  // bytes
    double doneMiB = 0;
    std::atomic<int> downloadPercent{0};
    double currentSpeed = 0, lastSpeed = 0, previousWholeAverage = 0;
    std::atomic<double> averageSpeed{0};
    double remainingSeconds = 0;
    int zeroSpeedCount = 0;
};

}  // namespace workflow
