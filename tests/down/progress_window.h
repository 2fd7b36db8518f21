#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace downtest {

// What a window saw of one file's WM_DOWN_PROGRESS messages.
struct FileReports {
    int kind = -1;
    std::vector<std::int64_t> bytes;  // bytesDone of every report, in order
    double remoteLength = 0;
    bool allRunning = true;  // every report had lParam 999
};

// A C-callback window (made with NN_MakeCallbackWindow) that records the progress reports.
class ProgressWindow {
public:
    ProgressWindow();
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    void* handle() const { return handle_; }
    std::map<std::string, FileReports> Reports();  // by final path
    int OtherMessages();
    // Waits until some file has reported at least `bytes`; false after `waitMs`.
    bool WaitForBytes(std::int64_t bytes, int waitMs);

private:
    static std::intptr_t OnMessage(void* context, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    void* handle_;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::map<std::string, FileReports> reports_;
    int others_ = 0;
};

}  // namespace downtest
