/*
 * Turns the workflow's progress into terminal output: on a terminal a single status line redrawn
 * in place, elsewhere a plain progress line at intervals, plus one line per finished stage and
 * each message box. Download and extraction callbacks update an internal stage, per-URL byte
 * counts and a rate meter. The workflow's screen supplies amounts, bar positions and, once given,
 * an overall stage that takes precedence. Tick, called repeatedly, decides when to draw, and
 * Finish stops all further status drawing.
 */
#include "app/headless/terminal_display.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>


namespace app {
namespace {

constexpr double kMiB = 1048576.0;
constexpr auto kLiveRedraw = std::chrono::milliseconds(200);
constexpr auto kPlainInterval = std::chrono::seconds(5);
constexpr auto kExtractSettle = std::chrono::milliseconds(500);
constexpr int kBarCells = 24;
constexpr int kMinBarCells = 8;                      // a shorter bar says nothing the percentage does not
constexpr char kDownloadingStage[] = "Downloading";  // the workflow's stage names
constexpr char kExtractingStage[] = "Extracting";

std::string Format(const char* format, double a, double b = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

std::string GroupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it: 1234567 has
        // 7 digits, so commas precede indexes 1 and 4, giving 1,234,567.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string TimeLeftText(double seconds) {
    // NaN and negative values fail the comparison and give an empty text, as does anything over
    // 100 hours; seconds round up, so 29.2 gives 0:30 and 3723 gives 1:02:03.
    if (!(seconds >= 0) || seconds > 100 * 3600.0) return "";
    auto whole = static_cast<long>(std::ceil(seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

std::string RateText(double bytesPerSecond) {
    if (bytesPerSecond >= kMiB) return Format("%.1f MB/s", bytesPerSecond / kMiB);
    return Format("%.0f KB/s", bytesPerSecond / 1024);
}

TerminalDisplay::TerminalDisplay(DisplayOptions options) : options_(options) {}

void TerminalDisplay::OnScreen(const workflow::machine::Screen& screen) {
    double done = 0, total = 0;
    // Amounts are taken only when both numbers are read: "Download: 12.5MB/300MB" sets 12.5 and
    // 300; otherwise the previous amounts stay.
    if (std::sscanf(screen.amountLine.c_str(), "Download: %lfMB/%lfMB", &done, &total) == 2) {
        doneMiB_ = done;
        totalMiB_ = total;
    }
    // Changes are compared with the previous screen before it is replaced, so an unchanged bar or
    // stage does not fire again.
    const bool barSet = screen.downloadBar != drawn_.downloadBar || screen.downloadBarSets != drawn_.downloadBarSets;
    const bool stageChanged = screen.stage != drawn_.stage || screen.percent != drawn_.percent;
    drawn_ = screen;
    if (barSet) OnDownloadBar(screen.downloadBar);
    if (stageChanged && !screen.stage.empty()) OnOverallStage(screen.stage, screen.percent);
}

void TerminalDisplay::OnDownloadBar(int pos) {
    // The downloads-finished line comes once, only after the archive line and when the bar reaches
    // 100; a pending extracted line is forced out first to keep the lines in order.
    if (pos == 100 && archiveShown_ && !downloadsShown_) {
        downloadsShown_ = true;
        FlushExtractedLine(true);
        StageLine("Game data downloaded and checked");
    }
}

void TerminalDisplay::OnDownloadProgress(int kind, const std::string& url, std::int64_t bytes, Clock::time_point now) {
    // Kind 0 only moves the stage from starting to fetching the package list; any other kind
    // counts as a file transfer.
    if (kind == 0) {
        if (stage_ == Stage::kStarting) stage_ = Stage::kPackageList;
        return;
    }
    if (!listShown_) {
        listShown_ = true;
        StageLine("Version and package list fetched");
    }
    if (stage_ != Stage::kExtracting) stage_ = Stage::kDownloading;
    // The first report of a transfer is where it starts (a resumed file's old bytes are not
    // received now); a file that starts again lower begins a new count.
    auto [it, fresh] = fileBytes_.emplace(url, bytes);
    if (!fresh) {
        if (bytes > it->second) received_ += static_cast<double>(bytes - it->second);
        it->second = bytes;
    }
    // The meter takes the byte total only while downloading is the stage shown: the workflow's
    // overall stage if one was given, else the internal one.
    if (overall_.empty() ? stage_ == Stage::kDownloading : overall_ == kDownloadingStage) rate_.Add(now, received_);
}

void TerminalDisplay::OnExtractProgress(std::uint64_t total, std::uint64_t completed, std::uint64_t files,
                                        Clock::time_point now) {
    // The first extract report marks the archive as done and resets the rate, so downloaded and
    // extracted bytes never share a count.
    if (stage_ != Stage::kExtracting) {
        if (!archiveShown_) {
            archiveShown_ = true;
            StageLine("Archive downloaded and checked");
        }
        stage_ = Stage::kExtracting;
        rate_.Reset();
    }
    extractTotal_ = total;
    extractDone_ = completed;
    extractFiles_ = files;
    lastExtractAt_ = now;
    if (overall_.empty() || overall_ == kExtractingStage) rate_.Add(lastExtractAt_, static_cast<double>(completed));
    // The extracted line is only queued here; Tick prints it after 500 ms with no further report,
    // and Finish prints it at once.
    if (total > 0 && completed >= total && !extractedShown_) extractedPending_ = true;
}

void TerminalDisplay::FlushExtractedLine(bool force) {
    if (!extractedPending_) return;
    // The last entries' counts follow the last byte count: wait for them to settle.
    if (!force && Clock::now() - lastExtractAt_ < kExtractSettle) return;
    extractedPending_ = false;
    extractedShown_ = true;
    StageLine("Extracted " + GroupedNumber(extractFiles_) + (extractFiles_ == 1 ? " file" : " files"));
}

void TerminalDisplay::OnMessage(const std::string& caption, const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c != '\r') shown += c;
    }
    Line("[" + caption + "] " + shown);
}

void TerminalDisplay::SetPaused(bool paused) {
    paused_ = paused;
    rate_.Reset();
}

void TerminalDisplay::OnOverallStage(const std::string& stage, int percent) {
    // The speed is that of what the stage names: downloads and extraction do not share a count.
    if (stage != overall_) rate_.Reset();
    overall_ = stage;
    overallPercent_ = std::clamp(percent, 0, 100);
}

std::string TerminalDisplay::StatusText(Clock::time_point now, bool withBar, std::size_t width) const {
    bool extracting = stage_ == Stage::kExtracting;
    std::string stage = paused_                         ? "Paused"
                        : extracting                    ? kExtractingStage
                        : stage_ == Stage::kDownloading ? kDownloadingStage
                        : stage_ == Stage::kPackageList ? "Fetching the package list"
                                                        : "Starting";
    bool withProgress = stage_ == Stage::kDownloading || extracting;
    int percent = 0;
    // A given overall stage replaces the internal stage and percentage; otherwise the percentage
    // comes from the screen's extract or download bar.
    if (!overall_.empty()) {
        stage = overall_;
        extracting = overall_ == kExtractingStage;
        withProgress = extracting || overall_ == kDownloadingStage || overall_ == "Paused";
        percent = overallPercent_;
    } else if (withProgress) {
        percent = std::clamp(extracting ? drawn_.extractBar : drawn_.downloadBar, 0, 100);
    }
    const bool paused = paused_ || stage == "Paused";
    // The fields after the stage, most wanted first: a narrow terminal loses them from the right.
    std::vector<std::string> fields;
    if (withProgress) {
        double done = extracting ? extractDone_ / kMiB : doneMiB_;
        double total = extracting ? extractTotal_ / kMiB : totalMiB_;
        fields.push_back(Format("%3.0f%%", percent));
        fields.push_back(Format("%.1f/%.1f MB", done, total));
        double rate = paused ? 0 : rate_.PerSecond(now);
        if (!paused) {
            fields.push_back(RateText(rate));
            // Time left is the remaining MiB, turned back into bytes, divided by the rate: 100 MiB
            // left at 2 MiB/s gives 0:50.
            std::string left = rate > 0 ? TimeLeftText((total - done) * kMiB / rate) : "";
            if (!left.empty()) fields.push_back(left + " left");
        }
    }
    auto joined = [&](std::size_t count) {
        std::string text = stage;
        for (std::size_t i = 0; i < count; ++i) text += "  " + fields[i];
        return text;
    };
    std::size_t kept = fields.size();
    while (kept > 0 && joined(kept).size() > width) --kept;
    std::string text = joined(kept);
    // The bar takes the room the words leave, shrinking before it goes.
    if (withBar && !fields.empty()) {
        const std::size_t frame = 4;  // two blanks and the brackets
        // For example, width 79 and a 47-column text leave 28, capped at 24 cells; at 50% that is
        // 12 '#' and 12 '-', inserted right after the stage.
        const std::size_t room = width > text.size() + frame ? width - text.size() - frame : 0;
        const int cells = static_cast<int>(std::min<std::size_t>(room, kBarCells));
        if (cells >= kMinBarCells) {
            const int filled = percent * cells / 100;
            text.insert(stage.size(), "  [" + std::string(filled, '#') + std::string(cells - filled, '-') + "]");
        }
    }
    if (text.size() > width) text.resize(width);
    return text;
}

std::size_t TerminalDisplay::Columns() const {
    winsize size{};
    // The last column stays free: a line that fills it wraps on some terminals.
    if (::ioctl(options_.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1u;
    return 79;
}

void TerminalDisplay::Write(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        ssize_t n = ::write(options_.fd, text.data() + at, text.size() - at);
        if (n <= 0) return;  // a closed output is not worth stopping the install for
        at += static_cast<std::size_t>(n);
    }
}

void TerminalDisplay::ClearStatus() {
    if (statusDrawn_) {
        Write("\r\033[K");
        statusDrawn_ = false;
    }
}

void TerminalDisplay::DrawStatus() {
    lastDraw_ = Clock::now();
    Write("\r\033[K" + StatusText(lastDraw_, true, Columns()));
    statusDrawn_ = true;
}

void TerminalDisplay::Line(const std::string& text) {
    ClearStatus();
    Write(text + "\n");
    // After each line, a live display redraws the status line below it until Finish.
    if (options_.live && !options_.quiet && !finished_) DrawStatus();
}

void TerminalDisplay::StageLine(const std::string& text) {
    if (!options_.quiet) Line(text);
}

void TerminalDisplay::Tick() {
    if (finished_) return;
    FlushExtractedLine(false);
    if (options_.quiet) return;
    Clock::time_point now = Clock::now();
    if (options_.live) {
        if (now - lastDraw_ >= kLiveRedraw) DrawStatus();
        return;
    }
    // Plain output prints only while downloading or extracting. It waits one full interval before
    // its first line, then prints at most every 5 s, and only when the text has changed.
    if (stage_ != Stage::kDownloading && stage_ != Stage::kExtracting) return;
    if (!plainStarted_) {
        // The first line after an interval of work: a quick install needs none.
        plainStarted_ = true;
        lastPlainAt_ = now;
        return;
    }
    if (now - lastPlainAt_ < kPlainInterval) return;
    std::string text = StatusText(now, false, 200);
    if (text == lastPlain_) return;
    lastPlain_ = text;
    lastPlainAt_ = now;
    Write(text + "\n");
}

void TerminalDisplay::Finish() {
    FlushExtractedLine(true);
    ClearStatus();
    // Once finished, Tick does nothing and Line no longer redraws the status.
    finished_ = true;
}

}  // namespace app
