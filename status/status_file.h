#pragma once
#include <cstdint>
#include <string>

namespace workflow {

// Stages of an install. Each has a section in "downinfo.ini" and an event name for its report.
enum StageCode : int {
    kStageDownloaded = 1,
    kStageInstall = 2,
    kStageQuit = 3,
    kStagePlay = 4,
    kStageInit = 5,
    kStagePause = 6,
    kStageContinue = 7,
    kStageFinish = 8,
    kStageCheckStatus = 9,
    kStageDecompress = 10,
    kStageError = 11,
};

// Section name of a stage in the status file; empty for a code outside 1..11.
std::string StageSectionName(int code);
// Event name a report sends for the stage; null for a code outside 1..11.
const char* StageEventName(int code);

// The values current when a stage is reached, as the status file stores them.
struct StageValues {
    std::string version;
    int downloadPercent = 0;
    int extractPercent = 0;
    std::uint32_t averageSpeed = 0;  // KB/S, already cut to a whole number (TruncateSpeed)
    std::string elapsed;             // ElapsedTimeText
    std::string errorType;           // written for the Error stage only
    std::string cdn;                 // written for the Downloaded stage only
};

// What a section holds, each key as text ("" when missing).
struct StageSection {
    std::string errorType;  // read for the Error stage only
    std::string version;
    std::string downloaded;
    std::string extracted;
    std::string averageSpeed;
    std::string time;
    std::string cdn;  // read for the Downloaded stage only
};

// The status file lives in "<statusFolder>/downinfo.ini" once the install has been started;
// until then the path is empty and writes are skipped. Returns false (and keeps the old path)
// for a folder whose file path would be longer than the system allows. An empty folder clears it.
bool SetStatusFolder(const std::string& statusFolder);
std::string StatusPath();

// Creates the file with every section and key present and empty, unless one is already there
// (then it is left alone). False when it cannot be created or was written short.
bool CreateStatusTemplate();

// Replaces the stage's keys with `values`, one key write after the other.
bool WriteStageSection(int code, const StageValues& values);
StageSection ReadStageSection(int code);

// "hh:mm:ss" of the time since `startTick`, in the 32-bit tick arithmetic (hours wrap at 24).
std::string ElapsedTimeText(std::uint32_t nowTick, std::uint32_t startTick);

// The average speed as the file stores it: the whole part, 0 for anything not a finite
// non-negative number, the 32-bit maximum for anything above it.
std::uint32_t TruncateSpeed(double kbPerSecond);

}  // namespace workflow
