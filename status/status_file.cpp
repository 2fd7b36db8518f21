/*
 * Maps stage codes 1 to 11 to section and event names and records each stage in a status INI file.
 * SetStatusFolder stores the file's path, split into an anchor and a path below it, in a
 * lock-guarded global; every other call copies it once and works on that copy. The template is
 * created without following links below the anchor, and section keys are written and read one at a
 * time through the platform INI helpers. Two text helpers format elapsed time and speed.
 */
#include "status/status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>

#include "platform/beneath.h"
#include "platform/ini_file.h"
#include "platform/write_all.h"

namespace workflow {
namespace {

struct StageName {
    const char* section;
    const char* event;
};

// Entry code-1 belongs to stage code, so the order must follow StageCode.
constexpr std::array<StageName, 11> kStageNames = {{
    {"Downloaded", "Downloaded"},
    {"Install", "Install"},
    {"Quit", "Quit"},
    {"Play", "Play"},
    {"Init", "LaunchDler"},
    {"Pause", "Pause"},
    {"Continue", "Continue"},
    {"Finish", "Ready2Play"},
    {"CheckStatus", "Md5Check"},
    {"Decompress", "Decompress"},
    {"Error", "Error"},
}};

// Readers get what fits a 2048-character buffer, as the reports expect.
constexpr std::size_t kReadBuffer = 2048;

// The file is "<anchor>/<relative>": the anchor (the folder that holds the status folder, the
// install folder) is taken as given; below it no symbolic link is ever followed.
struct StatusLocation {
    std::string path;
    std::string anchor;
    std::string relative;
};

std::mutex g_pathMutex;
StatusLocation g_status;

StatusLocation CurrentLocation() {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    return g_status;
}

const StageName* FindStage(int code) {
    if (code < 1 || code > static_cast<int>(kStageNames.size())) {
        return nullptr;
    }
    return &kStageNames[static_cast<std::size_t>(code - 1)];
}

// The keys of a section in the order they are written and read.
std::string TemplateBlock(int code) {
    // Code 11 gives "[Error]" with ErrorType before the five common keys, code 1 ends with CDN;
    // every line ends in CRLF and a blank line follows each section.
    std::string block = "[" + StageSectionName(code) + "]\r\n";
    if (code == kStageError) {
        block += "ErrorType=\r\n";
    }
    block += "Version=\r\nDownloaded=\r\nMorvaneExtracted=\r\nAverageSpeed=\r\nTime=\r\n";
    if (code == kStageDownloaded) {
        block += "CDN=\r\n";
    }
    return block + "\r\n";
}

bool IsRegularFile(const platform::UniqueFd& fd) {
    struct stat info {};
    // fstat looks at the descriptor actually opened, not at the name again; an empty descriptor
    // counts as not a file.
    return fd && ::fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string StageSectionName(int code) {
    const StageName* stage = FindStage(code);
    return stage != nullptr ? stage->section : "";
}

const char* StageEventName(int code) {
    const StageName* stage = FindStage(code);
    return stage != nullptr ? stage->event : nullptr;
}

bool SetStatusFolder(const std::string& statusFolder) {
    std::string path = statusFolder.empty() ? std::string() : statusFolder + "/downinfo.ini";
    // Checked before any change, so a refused folder leaves the old location in place.
    if (path.size() >= PATH_MAX) {
        return false;
    }
    StatusLocation location{path, {}, {}};
    if (!path.empty()) {
        std::string folder = statusFolder;
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        const std::size_t slash = folder.rfind('/');
        // "/opt/game/status/" loses its trailing slash and gives anchor "/opt/game" and relative
        // "status/downinfo.ini"; a bare "status" is anchored at "." and "/status" at "/".
        location.anchor = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        location.relative = (slash == std::string::npos ? folder : folder.substr(slash + 1)) + "/downinfo.ini";
    }
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_status = std::move(location);
    return true;
}

std::string StatusPath() {
    return CurrentLocation().path;
}

bool CreateStatusTemplate() {
    const StatusLocation at = CurrentLocation();
    if (at.path.empty()) {
        return false;
    }
    platform::UniqueFd anchor = platform::OpenFolder(at.anchor);
    platform::UniqueFd existing = platform::OpenBeneath(anchor.Get(), at.relative, O_RDONLY);
    // A file already there counts only if it is regular; any open failure other than a missing
    // file gives false.
    if (existing || errno != ENOENT) {
        return IsRegularFile(existing);
    }
    // O_EXCL: a file that appeared meanwhile is somebody's status and stays as it is.
    platform::UniqueFd fd = platform::OpenBeneath(anchor.Get(), at.relative, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!fd) {
        return errno == EEXIST && IsRegularFile(platform::OpenBeneath(anchor.Get(), at.relative, O_RDONLY));
    }
    bool complete = true;
    // Writing stops at the first short write, and the close must succeed as well.
    for (int code = 1; code <= static_cast<int>(kStageNames.size()) && complete; ++code) {
        complete = platform::WriteAll(fd.Get(), TemplateBlock(code));
    }
    return ::close(fd.Release()) == 0 && complete;
}

bool WriteStageSection(int code, const StageValues& values) {
    const StatusLocation at = CurrentLocation();
    if (at.path.empty()) {
        return true;  // nothing started yet: there is no status file to record into
    }
    std::string section = StageSectionName(code);
    if (section.empty()) {
        return true;  // an unknown stage has no section to hold it
    }
    // Each key is its own INI write, so a reader in between can see a section partly replaced.
    auto write = [&](const char* key, const std::string& value) {
        platform::IniWriteBeneath(at.anchor, at.relative, section, key, value);
    };
    if (code == kStageError) {
        write("ErrorType", values.errorType);
    }
    write("Version", values.version);
    // Percent 42 is stored as "42%", and a speed of 350 as "350KB/S".
    write("Downloaded", std::to_string(values.downloadPercent) + "%");
    write("MorvaneExtracted", std::to_string(values.extractPercent) + "%");
    write("AverageSpeed", std::to_string(values.averageSpeed) + "KB/S");
    write("Time", values.elapsed);
    if (code == kStageDownloaded) {
        write("CDN", values.cdn);
    }
    return true;
}

StageSection ReadStageSection(int code) {
    StageSection out;
    const StatusLocation at = CurrentLocation();
    std::string section = StageSectionName(code);
    // No status path or an unknown code leaves every field empty.
    if (at.path.empty() || section.empty()) {
        return out;
    }
    auto read = [&](const char* key) {
        return platform::IniReadBeneath(at.anchor, at.relative, section, key, "", kReadBuffer);
    };
    if (code == kStageError) {
        out.errorType = read("ErrorType");
    }
    out.version = read("Version");
    out.downloaded = read("Downloaded");
    out.extracted = read("MorvaneExtracted");
    out.averageSpeed = read("AverageSpeed");
    out.time = read("Time");
    if (code == kStageDownloaded) {
        out.cdn = read("CDN");
    }
    return out;
}

std::string ElapsedTimeText(std::uint32_t nowTick, std::uint32_t startTick) {
    // Unsigned subtraction wraps, so a tick counter that rolled over between the two readings
    // still gives the right gap.
    std::uint32_t d = nowTick - startTick;
    unsigned seconds = (d % 60000u) / 1000u;
    unsigned minutes = (d % 3600000u) / 60000u;
    // 3723000 ms gives "01:02:03"; 25 hours gives "01:00:00", since only the hours past whole days
    // remain.
    unsigned hours = (d % 86400000u) / 3600000u;
    char text[16];
    std::snprintf(text, sizeof text, "%.2u:%.2u:%.2u", hours, minutes, seconds);
    return text;
}

std::uint32_t TruncateSpeed(double kbPerSecond) {
    // The negated test also catches NaN, which fails every comparison; 123.9 becomes 123.
    if (!(kbPerSecond >= 0.0)) {
        return 0;
    }
    if (kbPerSecond >= 4294967295.0) {
        return UINT32_MAX;
    }
    return static_cast<std::uint32_t>(kbPerSecond);
}

}  // namespace workflow
