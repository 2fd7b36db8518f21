#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "platform/rate_meter.h"
#include "workflow/workflow_screen.h"

namespace app {

struct DisplayOptions {
    bool live = false;   // a terminal: one status line redrawn in place
    bool quiet = false;  // message boxes, the runner's own lines and the result only
    int fd = STDOUT_FILENO;
};

// What a player sees of an install in a terminal: a status line (stage, bar, percent, amount,
// speed over every running transfer, time left), a line per finished stage and the message
// boxes. Without a terminal the same as plain lines, progress at most every few seconds.
// Fed by the view on the main thread only.
class TerminalDisplay {
public:
    using Clock = platform::RateMeter::Clock;
    explicit TerminalDisplay(DisplayOptions options);

    // The workflow's screen: the amount line, the bars and, once given, the overall stage.
    void OnScreen(const workflow::machine::Screen& screen);
    void OnDownloadProgress(int kind, const std::string& url, std::int64_t bytes, Clock::time_point now = Clock::now());
    void OnExtractProgress(std::uint64_t total, std::uint64_t completed, std::uint64_t files,
                           Clock::time_point now = Clock::now());
    void OnMessage(const std::string& caption, const std::string& text);
    void SetPaused(bool paused);
    // The workflow's own stage and percentage: once given, the status line shows them rather than
    // what the progress steps alone suggest (downloads still running outrank a finished extraction).
    void OnOverallStage(const std::string& stage, int percent);

    // A line of the runner's own, shown even when quiet.
    void Line(const std::string& text);
    // Redraws the status line or prints a progress line when one is due.
    void Tick();
    // Ends the display: pending stage lines are printed and the status line is cleared.
    void Finish();

    // The status text at `now` fitted to `width` columns: the fields after the stage (percent,
    // amount, speed, time left) go from the right, the bar shrinks into the room left or goes
    // (no bar at all when `withBar` is false).
    std::string StatusText(Clock::time_point now, bool withBar, std::size_t width) const;

private:
    enum class Stage { kStarting, kPackageList, kDownloading, kExtracting };

    void OnDownloadBar(int pos);
    void StageLine(const std::string& text);
    void FlushExtractedLine(bool force);
    void ClearStatus();
    void DrawStatus();
    void Write(const std::string& text);
    std::size_t Columns() const;

    DisplayOptions options_;
    Stage stage_ = Stage::kStarting;
    std::string overall_;  // the workflow's stage, empty until it gives one
    int overallPercent_ = 0;
    bool paused_ = false;
    workflow::machine::Screen drawn_;    // the screen as last given
    double doneMiB_ = 0, totalMiB_ = 0;  // from the window's amount line
    std::uint64_t extractTotal_ = 0, extractDone_ = 0, extractFiles_ = 0;
    std::map<std::string, std::int64_t> fileBytes_;  // last byte count of every transfer by URL
    double received_ = 0;                            // bytes received by every transfer together
    platform::RateMeter rate_;
    bool listShown_ = false, archiveShown_ = false, extractedShown_ = false, downloadsShown_ = false;
    bool extractedPending_ = false;
    Clock::time_point lastExtractAt_{};
    bool statusDrawn_ = false;
    bool finished_ = false;
    Clock::time_point lastDraw_{};
    std::string lastPlain_;
    bool plainStarted_ = false;
    Clock::time_point lastPlainAt_{};
};

// "1,234,567".
std::string GroupedNumber(std::uint64_t value);
// "0:29", "12:05", "1:02:03"; empty for an unknown or absurd time.
std::string TimeLeftText(double seconds);
// "512 KB/s", "5.2 MB/s".
std::string RateText(double bytesPerSecond);

}  // namespace app
