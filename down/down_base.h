#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "down/manual_event.h"

namespace down {

// One file to fetch.
struct DownTask {
    std::int32_t activeMark = -1;  // 0 once the file is found complete or its run is over
    std::int32_t sequence = 0;     // from the process-wide record counter
    std::int64_t totalSize = 0;    // bytes; 0 until known, -1 when the server gave none
    std::string fileName;          // the text after the last "/" of the line
    std::string folder;            // target folder, ending in "/"
    std::string host;
    std::string path;
    std::string ftpUser;
    std::string ftpPassword;
    std::string finalPath;
    std::string tempPath;
    int port = 0;
    int file = -1;                  // the target file while a run writes it
    std::vector<std::string> urls;  // source URLs
};

// The two downloader kinds. A downloader lives exactly as long as the download call that made
// it; other threads reach it through the task table to raise its stop flag.
class CDownBase {
public:
    static constexpr std::int32_t kTypeSockets = 1;  // CDownN1
    static constexpr std::int32_t kTypeHttps = 2;    // CDownNN

    CDownBase(std::int32_t type, std::int32_t id);
    virtual ~CDownBase();
    CDownBase(const CDownBase&) = delete;
    CDownBase& operator=(const CDownBase&) = delete;

    std::int32_t stopFlag = 0;  // non-zero: stop requested; only read and written through stop_flag.h
    std::int32_t type;
    std::int32_t busy = 0;        // set while a run reports progress to a window
    std::int32_t taskId;          // the caller's id, known from the start so a stop can find it
    std::uint64_t stopGroup = 0;  // the caller's stop group (0: none), see StopGroup
    ManualEvent done;             // signalled when the run ends

protected:
    // The start both kinds share: checks the inputs and makes sure the folder exists. On
    // success `*folderOut` is the folder ending in "/". Returns false after logging the
    // reason; the run's result is then 0.
    bool StartRun(const char* urls, const char* folder, std::string* folderOut);
};

// Signals the downloader's done event when a run ends, on every path.
class RunEndSignal {
public:
    explicit RunEndSignal(CDownBase* owner) : owner_(owner) {}
    ~RunEndSignal() { owner_->done.Set(); }
    RunEndSignal(const RunEndSignal&) = delete;
    RunEndSignal& operator=(const RunEndSignal&) = delete;

private:
    CDownBase* owner_;
};

}  // namespace down
