#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/report_state.h"
#include "workflow/host_probe.h"
#include "workflow/hosts.h"
#include "workflow/install_state.h"
#include "workflow/progress_display.h"
#include "workflow/view.h"

namespace workflow {

// The block shared by the two workers of one start; freed when both have ended.
struct WorkerParams {
    std::string baseUrl;
    std::string downloadFolder;
    platform::WindowHandle window = nullptr;
    std::uint64_t stopGroup = 0;  // every download of this start belongs to it
};

// The install workflow: one click on Install to a started game. The window (or the terminal
// runner) owns it for the life of the process, calls the handlers on its own thread and routes
// the progress messages to HandleMessage. All window effects go through `view`.
class Installer {
public:
    explicit Installer(View& view, HostUrls hosts = MakeHostUrls());
    ~Installer();  // stops this installer's downloads and joins its threads
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // The first start-up steps, in the window's order: the host probe starts, the default
    // install folder is worked out (registered and created) and the window mark is written.
    // `windowId` is asked for only then: taking a window's id can create its native window.
    // Returns the default folder.
    std::string StartUp(const std::function<std::uint32_t()>& windowId);
    // The Init report of the start-up, sent on this thread.
    void SendInitReport();

    void InstallAction();
    void StartInstall(bool show, bool resume);
    void PauseAction();
    void ContinueAction();
    void ResetToIdle();
    void TryFinish();
    // The Play button: reports Play and, when everything is checked, starts the game and ends.
    void PlayAction();
    // The quit question for the current run state, and quitting: the Quit stage recorded and its
    // report waited for (bounded), then the windows hidden and the process ended.
    std::string QuitQuestion() const;
    void QuitNow(int exitCode = 0);
    bool CheckVersionAndList();

    // Writes the stage's status-file section, then starts its report (and waits for it, bounded,
    // when `wait` is set).
    void ReportStage(int stage, const std::string& errorCode = "", const std::string& cdn = "", bool wait = false);

    // WM_DOWN_PROGRESS and WM_DECOMPRESS_PROGRESS; other messages give -1.
    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    InstallState& state() { return state_; }
    report::ReportState& reportState() { return reportState_; }

private:
    void ContinueStart(bool waitForProbe);
    void MainWorker(std::shared_ptr<WorkerParams> params);
    void PackageWorker(std::shared_ptr<WorkerParams> params);
    // A file that failed: deleted, its verified size forgotten and (when given) its ready flag
    // cleared; then the downloads stop and start again.
    void DeleteAndStartAgain(const std::string& path, std::atomic<double>& verified, std::atomic<bool>* ready);
    void FinishInstall();
    // Stops the downloads of every start not yet paused; threadsMutex_ is held.
    void StopLiveGroupsLocked();
    void StartThread(void (Installer::*body)(std::shared_ptr<WorkerParams>), std::shared_ptr<WorkerParams> params);
    bool FetchVersion(const std::string& httpsBase, const std::string& httpBase);

    View& view_;
    HostUrls hosts_;
    InstallState state_;
    report::ReportState reportState_;
    ProgressDisplay progress_;
    HostProbe probe_;
    std::atomic<bool> finishing_{false};

    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
    std::vector<std::uint64_t> liveGroups_;  // stop groups of starts not yet paused
    std::atomic<bool> shuttingDown_{false};
};

// Lets the reports still going out finish, flushes the standard streams and ends the process at
// once: partial downloads stay on disk for the next run's resume.
[[noreturn]] void ExitAfterReports(int code);

// A version text goes into URLs: only letters, digits, '.', '_' and '-' are accepted.
bool IsSafeVersion(const std::string& version);

}  // namespace workflow
