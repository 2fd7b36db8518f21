#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "report/event_report.h"
#include "workflow/install_jobs.h"
#include "workflow/installer.h"
#include "status/status_file.h"

namespace testsupport {

// The hosts of the table tests: primary, CDN, secondary.
workflow::HostUrls FakeHosts();

// A list of the archive and both packages.
workflow::ListDone GoodList();

// Scripted stand-in for the engine, the checks and the extraction. Each job method counts its
// calls and answers with its script for that call (1 = the first). A script may hold its job
// until the test releases it or the start's downloads are stopped.
class FakeJobs final : public workflow::InstallJobs {
public:
    using ListScript = std::function<workflow::ListDone(int call)>;
    using ArchiveScript = std::function<workflow::ArchiveDone(int call, const workflow::DownloadRequest&)>;
    using PackagesScript = std::function<workflow::PackagesDone(int call, const workflow::DownloadRequest&)>;
    using ExtractScript = std::function<workflow::ExtractDone(int call)>;

    ListScript onList = [](int) { return GoodList(); };
    ArchiveScript onArchive;    // default: downloaded and checked
    PackagesScript onPackages;  // default: downloaded and checked
    ExtractScript onExtract;    // default: extracted
    std::atomic<std::uint64_t> freeGB{100};

    FakeJobs();

    // Blocks the calling job until Release(key), a stop of `group` or Close(). True when stopped.
    bool Hold(const std::string& key, std::uint64_t group);
    void Release(const std::string& key);
    void Close();  // releases every hold, for good

    int Calls(const std::string& job);
    std::vector<std::string> ArchiveHosts();
    std::vector<std::string> Deleted();
    std::vector<std::string> Log();

    void StartProbe() override {}
    // The probe's choice (default: the primary host; "" while the probe has not ended).
    void SetProbe(const std::string& url);
    std::string ProbeResult() override;
    std::uint64_t FreeSpaceGB(const std::string&, workflow::View&) override { return freeGB; }
    std::uint64_t NewStopGroup() override;
    void StopGroup(std::uint64_t group) override;
    void DeleteFile(const std::string& path) override;
    void CreateShortcut(const std::string&) override { Note("shortcut"); }
    // What the start check and the launch answer ("" by default: the game starts).
    std::string startProblem, launchError;
    std::string GameStartProblem(const std::string&) override {
        Note("start check");
        return startProblem;
    }
    std::string LaunchGame(const std::string&) override {
        Note("launch");
        return launchError;
    }
    void RecordInstall(const std::string&) override { Note("record install"); }

    std::string WaitForProbe(std::chrono::milliseconds limit) override;
    workflow::ListDone FetchVersionAndList(const workflow::ListRequest& request) override;
    workflow::ArchiveDone FetchArchive(const workflow::DownloadRequest& request) override;
    workflow::PackagesDone FetchPackages(const workflow::DownloadRequest& request) override;
    workflow::ExtractDone Extract(const std::string& folder, const std::string& archive,
                                  std::shared_ptr<extract::DecodeAhead> decoded,
                                  platform::WindowHandle progress) override;

private:
    int Count(const std::string& job);
    void Note(const std::string& what);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> calls_;
    std::set<std::string> released_;
    std::set<std::uint64_t> stopped_;
    bool closed_ = false;
    std::uint64_t groups_ = 0;
    std::string probe_;
    std::vector<std::string> archiveHosts_, deleted_, log_;
};

// Records every report as "<section>" or "Error:<errortype>", reading back the section the
// workflow has just written, as the real report does.
class RecordingReports final : public workflow::StageReporter {
public:
    report::ReportWait Send(int stage) override;
    void StopAll() override { sent.push_back("stop"); }
    std::vector<std::string> sent;
};

}  // namespace testsupport
