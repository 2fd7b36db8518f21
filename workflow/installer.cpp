#include "workflow/installer.h"

#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <cstdlib>

#include "down/down_api.h"
#include "extract/decompress_progress.h"
#include "extract/extract7z.h"
#include "platform/tick.h"
#include "report/event_report.h"
#include "verify/package_check.h"
#include "workflow/channel_file.h"
#include "workflow/drive_space.h"
#include "workflow/desktop_entry.h"
#include "workflow/game_launch.h"
#include "workflow/install_folder.h"
#include "workflow/package_fetch.h"
#include "workflow/registry_store.h"
#include "workflow/status_file.h"
#include "workflow/version_fetch.h"

namespace workflow {
namespace {

// Every missing level, like the engine's own folder check: a Linux install path usually has
// several levels that do not exist yet. An existing folder or a failure is fine here.
void MakeFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
}

}  // namespace

bool IsSafeVersion(const std::string& version) {
    if (version.empty() || version == "." || version == "..") return false;
    for (char c : version) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

Installer::Installer(View& view, HostUrls hosts)
    : view_(view),
      hosts_(std::move(hosts)),
      progress_(state_, view_, [this](int stage, const std::string& error, const std::string& cdn) {
          ReportStage(stage, error, cdn);
      }),
      probe_(hosts_) {}

Installer::~Installer() {
    shuttingDown_ = true;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        StopLiveGroupsLocked();
        threads.swap(threads_);
    }
    for (std::thread& t : threads) {
        if (t.joinable()) t.join();
    }
}

void Installer::StopLiveGroupsLocked() {
    for (std::uint64_t group : liveGroups_) down::StopGroup(group);
    liveGroups_.clear();
}

std::string Installer::StartUp(const std::function<std::uint32_t()>& windowId) {
    probe_.Start();
    std::string folder = DefaultInstallFolder();
    // The mark other programs of the game look for: the window id x 2 + 6, in 32 bits.
    WriteWindowMark(windowId() * 2u + 6u);
    return folder;
}

void Installer::SendInitReport() {
    report::SendStartupReport(&reportState_, kStageInit, state_.version);
}

void ExitAfterReports(int code) {
    report::WaitForPendingReports();  // the last stages' reports still go out
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void Installer::StartThread(void (Installer::*body)(std::shared_ptr<WorkerParams>), std::shared_ptr<WorkerParams> params) {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    if (shuttingDown_) return;
    threads_.emplace_back([this, body, params] { (this->*body)(params); });
}

void Installer::ReportStage(int stage, const std::string& errorCode, const std::string& cdn, bool wait) {
    StageValues values;
    values.version = state_.version;
    values.downloadPercent = state_.downloadPercent;
    values.extractPercent = view_.GetBarPos(kExtractBar);
    values.averageSpeed = TruncateSpeed(state_.averageSpeed);
    values.elapsed = ElapsedTimeText(platform::TickCount(), state_.startTick);
    values.errorType = errorCode;
    values.cdn = cdn;
    WriteStageSection(stage, values);  // the report reads the section back: write first
    report::ReportWait report = report::ReportEvent(&reportState_, stage);
    if (wait) {
        report.Wait();
    }
}

void Installer::InstallAction() {
    std::string installTo = view_.GetInstallToText();
    // The status folder sits below the install folder like every other path of the install,
    // whether or not the text ends with a separator.
    std::string statusFolder = WithSeparator(installTo) + "tmp_download";
    MakeFolder(WithSeparator(installTo));
    MakeFolder(statusFolder);
    SetStatusFolder(statusFolder);
    CreateStatusTemplate();
    StartInstall(true, false);
    ReportStage(kStageInstall);
}

void Installer::StartInstall(bool show, bool resume) {
    std::string installFolder = view_.GetInstallToText();
    if (FreeSpaceGB(installFolder, &view_) < kMinimumFreeGB) {
        view_.ShowMessage(kStartRefusedText, "tips", MessageButtons::kOk);
        return;
    }
    if (show) {
        view_.ShowControl(kPauseButton, true);
        view_.EnableControl(kPauseButton, false);
        view_.ShowControl(kInstallButton, false);
        view_.EnableControl(kInstallToBox, false);
    }
    state_.packageDownloadError = false;
    state_.archiveDownloadError = false;
    state_.extractionError = false;
    state_.checkError = false;
    view_.EnableControl(kInstallToBrowse, false);
    if (resume) {
        view_.SetBarPos(kDownloadBar, state_.savedBarPos);
    } else {
        view_.SetBarKind(kDownloadBar, 1);
    }
    state_.startTick = platform::TickCount();
    installFolder = WithSeparator(installFolder);
    state_.installFolder = installFolder;
    state_.downloadFolder = installFolder + "tmp_download";
    MakeFolder(state_.downloadFolder);
    MakeFolder(installFolder);

    std::string probed = probe_.Result();
    if (!probed.empty()) {
        ContinueStart(false);
        return;
    }
    // The probe has not ended yet: wait for it off the window's thread.
    std::lock_guard<std::mutex> lock(threadsMutex_);
    if (!shuttingDown_) {
        threads_.emplace_back([this] { ContinueStart(true); });
    }
}

void Installer::ContinueStart(bool waitForProbe) {
    std::string probed = probe_.Result();
    while (waitForProbe && probed.empty() && !shuttingDown_) {
        probed = probe_.WaitForResult(200);
    }
    if (probed.empty()) {
        return;
    }
    auto params = std::make_shared<WorkerParams>();
    std::string base = probed;
    if (state_.runState == kFailed) {
        // An unknown current host has no next one: fall back to the probe's choice.
        std::string next = NextHost(state_.currentBaseUrl, hosts_);
        base = next.empty() ? probed : next;
    }
    params->baseUrl = base;
    params->downloadFolder = state_.downloadFolder;
    params->window = view_.ProgressWindow();
    params->stopGroup = down::NewStopGroup();
    state_.currentBaseUrl = base;

    InstallChannelFile(state_.installFolder);
    ReadChannelId(state_.installFolder, &reportState_.channelId);

    state_.runState = kRunning;
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        liveGroups_.push_back(params->stopGroup);
    }
    StartThread(&Installer::MainWorker, params);
    view_.EnableControl(kPauseButton, true);
}

bool Installer::FetchVersion(const std::string& httpsBase, const std::string& httpBase) {
    std::string version = FetchVersionText(httpsBase + "version.dat", httpBase + "version.dat");
    if (!IsSafeVersion(version)) {
        version.clear();  // a version that could change the URL it goes into counts as none
    }
    state_.version = version;
    return !version.empty();
}

bool Installer::CheckVersionAndList() {
    if (state_.version.empty()) {
        if (!FetchVersion(hosts_.primary, hosts_.primaryHttp)) {
            ReportStage(kStageError, "11");
            if (!FetchVersion(hosts_.secondary, hosts_.secondaryHttp)) {
                ReportStage(kStageError, "12");
                ReportStage(kStageError, "24");
                return false;
            }
        }
    }
    if (state_.packages.size() < 3) {
        const std::string listName = "checkdownloadlist.dat";
        std::string primaryList = hosts_.primary + state_.version + "/" + listName + "\r\n";
        std::string secondaryList = hosts_.secondary + state_.version + "/" + listName + "\r\n";
        if (!FetchPackageList(state_, view_, primaryList, state_.downloadFolder) &&
            !FetchPackageList(state_, view_, secondaryList, state_.downloadFolder)) {
            ReportStage(kStageError, "25");
            return false;
        }
    }
    return true;
}

void Installer::MainWorker(std::shared_ptr<WorkerParams> params) {
    extract::CDeCompressProgress receiver;
    if (!CheckVersionAndList()) {
        ResetToIdle();
        return;
    }
    StartThread(&Installer::PackageWorker, params);

    std::string archivePath;
    int result = FetchArchive(state_, params->downloadFolder, params->baseUrl, params->window, kArchiveTaskId,
                              &archivePath, params->stopGroup);
    if (result == 1) {
        if (verify::CheckPackageFile(kArchiveName, archivePath, ListedPackages(state_.packages))) {
            state_.archiveReady = true;
            view_.SetBarKind(kExtractBar, 2);
            if (state_.extracting) return;
            receiver.Bind(params->window);
            if (state_.extracted) return;
            int extraction = extract::Extract7z(state_.installFolder.c_str(), archivePath.c_str(), &receiver);
            state_.extracting = false;
            if (extraction == 0) {
                state_.extracted = true;
                state_.archiveReady = true;
                TryFinish();
                return;
            }
            if (extraction == extract::kExtractNoSpace) {
                // Unpacked it would not fit: fetching it again cannot help, more space can.
                view_.ShowMessage(kStartRefusedText, "tips", MessageButtons::kOk);
                PauseAction();
                return;
            }
            state_.extracted = false;
            state_.extractionError = true;
            DeleteAndStartAgain(archivePath, state_.verifiedArchive, &state_.archiveReady);
            ReportStage(kStageError, "41");
            return;
        }
        state_.archiveReady = false;
        state_.checkError = true;
        DeleteAndStartAgain(archivePath, state_.verifiedArchive, nullptr);
        ReportStage(kStageError, "33");
        return;
    }
    if (result == down::kStopped) {
        return;
    }
    ReportStage(kStageError, HostErrorCode(params->baseUrl, hosts_));
    ReportStage(kStageError, "23");
    state_.archiveReady = false;
    state_.archiveDownloadError = true;
    PauseAction();
    state_.runState = kFailed;
    StartInstall(false, false);
}

void Installer::DeleteAndStartAgain(const std::string& path, std::atomic<double>& verified, std::atomic<bool>* ready) {
    ::unlink(path.c_str());
    verified = 0;
    if (ready != nullptr) *ready = false;
    PauseAction();
    StartInstall(false, false);
}

void Installer::PackageWorker(std::shared_ptr<WorkerParams> params) {
    std::string artPath, dataPath;
    int result = FetchDataPackages(state_, state_.installFolder, params->baseUrl, params->window, kDataTaskId,
                                   &artPath, &dataPath, params->stopGroup);
    if (result == 2) {
        state_.packagesReady = true;
        TryFinish();
        return;
    }
    if (result == 1) {
        verify::PackageLookup listed = ListedPackages(state_.packages);
        struct Package {
            const char* name;
            const std::string& path;
            std::atomic<double>& verified;
            const char* first;
            const char* second;
        } packages[] = {{kArtName, artPath, state_.verifiedArt, "21", "31"},
                        {kDataName, dataPath, state_.verifiedData, "22", "32"}};
        for (Package& p : packages) {
            if (verify::CheckPackageFile(p.name, p.path, listed)) continue;
            ReportStage(kStageError, p.first);
            state_.checkError = true;
            DeleteAndStartAgain(p.path, p.verified, &state_.packagesReady);
            ReportStage(kStageError, p.second);
            return;
        }
        state_.packagesReady = true;
        TryFinish();
        return;
    }
    if (result == down::kStopped) {
        return;
    }
    ReportStage(kStageError, HostErrorCode(params->baseUrl, hosts_));
    state_.packagesReady = false;
    state_.packageDownloadError = true;
    PauseAction();
    state_.runState = kFailed;
    StartInstall(false, false);
}

void Installer::TryFinish() {
    bool allDone = state_.archiveReady && state_.extracted && state_.packagesReady;
    // Both workers can get here at once: only the first finishes.
    bool first = allDone && !finishing_.exchange(true);
    if (first) {
        view_.ShowControl(kInstallButton, false);
        view_.ShowControl(kPauseButton, false);
        view_.ShowControl(kContinueButton, false);
        state_.runState = kAllChecked;
        ReportStage(kStageCheckStatus);
    }
    if (state_.archiveReady && state_.packagesReady) {
        view_.SetBarPos(kDownloadBar, 100);
    }
    if (first && state_.runState == kAllChecked) {
        FinishInstall();
    }
}

void Installer::PauseAction() {
    bool anyError = state_.packageDownloadError || state_.archiveDownloadError || state_.extractionError ||
                    state_.checkError;
    if (!anyError) {
        view_.ShowControl(kPauseButton, false);
        view_.ShowControl(kInstallButton, false);
        view_.ShowControl(kPlayButton, false);
        view_.ShowControl(kContinueButton, true);
        view_.EnableControl(kContinueButton, true);
    }
    state_.runState = kPaused;
    state_.savedBarPos = view_.GetBarPos(kDownloadBar);
    // Only the downloads of the starts made so far stop; a start that follows at once keeps its own.
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        StopLiveGroupsLocked();
    }
    ReportStage(kStagePause);
}

void Installer::ContinueAction() {
    StartInstall(true, true);
    view_.ShowControl(kPlayButton, false);
    view_.ShowControl(kInstallButton, false);
    view_.ShowControl(kContinueButton, false);
    view_.ShowControl(kPauseButton, true);
    state_.runState = kRunning;
    ReportStage(kStageContinue);
}

void Installer::ResetToIdle() {
    if (!state_.archiveReady && !state_.extracted && !state_.packagesReady) {
        view_.ShowControl(kPauseButton, false);
        view_.EnableControl(kPauseButton, false);
        view_.EnableControl(kInstallToBox, true);
        view_.EnableControl(kInstallToBrowse, true);
        view_.ShowControl(kInstallButton, true);
    }
}

void Installer::FinishInstall() {
    ::unlink((state_.downloadFolder + "/" + kArchiveName).c_str());
    ReportStage(kStageFinish);
    CreateDesktopShortcut(state_.installFolder);
    PlayAction();
}

void Installer::PlayAction() {
    ReportStage(kStagePlay, "", "", true);
    if (state_.runState != kAllChecked) return;
    LaunchGame(state_.installFolder);
    view_.HideWindows();
    view_.EndProcess(0);
}

std::string Installer::QuitQuestion() const {
    std::int32_t run = state_.runState;
    if (run == kRunning || run == kPaused) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "You have downloaded %d%%. You are almost there! Are you sure you want to quit?",
                      state_.downloadPercent.load());
        return text;
    }
    if (run >= kFailed) {
        return "The installation is almost complete. Are you sure you want to quit?";
    }
    return "Are you sure you want to quit?";
}

void Installer::QuitNow(int exitCode) {
    ReportStage(kStageQuit, "", "", true);
    view_.HideWindows();
    view_.EndProcess(exitCode);
}

std::intptr_t Installer::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == WM_DOWN_PROGRESS) {
        const auto* job = reinterpret_cast<const FileJob*>(wParam);
        if (job == nullptr || lParam != NN_PROGRESS_RUNNING) return 0;
        progress_.OnDownloadProgress(job->kind, job->url, static_cast<double>(job->bytesDone), job->speed);
        if (DiskSpaceWatchdog(state_.totalMiB, state_.doneMiB, state_.installFolder, view_)) {
            ResetToIdle();
        }
        return 0;
    }
    if (message == extract::WM_DECOMPRESS_PROGRESS) {
        std::unique_ptr<extract::ExtractProgress> record = extract::AdoptProgress(wParam);
        if (lParam != extract::kDecompressMarker || record == nullptr) return 1;
        progress_.OnExtractProgress(record->total, record->completed);
        return 1;
    }
    return -1;
}

}  // namespace workflow
