/*
 * Scripted fake of workflow::InstallJobs for installer tests, plus a stage reporter that records
 * what it was asked to send. One mutex guards all mutable state. Hold waits on a condition
 * variable, and Release, StopGroup and Close each change state and notify it. Each job method
 * bumps a per-job counter through Count and hands that call number (1 for the first) to the test's
 * script, or returns a success result when no script is set. Tests then read back call counts,
 * archive hosts, deleted file names and the log.
 */
#include "tests/workflow/fake_install_jobs.h"

namespace testsupport {

workflow::HostUrls FakeHosts() {
    return {"https://dl1.test/en_my/", "https://cdn.test/", "https://dl2.test/en_my/", "http://dl1.test/en_my/",
            "http://dl2.test/en_my/"};
}

workflow::ListDone GoodList() {
    workflow::ListDone done;
    done.version = "1.0.3";
    done.list = workflow::ListOutcome::kFetched;
    auto set = std::make_shared<workflow::PackageSet>();
    // The sizes are 3 MiB, 2 MiB and 1 MiB, so the archive is 3 MiB and the two data packages add
    // up to 2 + 1 = 3 MiB, matching archiveMiB, dataMiB and totalMiB below.
    set->packages = {{"", "morvane.7z", "x", 3 << 20, 1, 1},
                     {"", "art.vpk", "x", 2 << 20, 2, 2},
                     {"", "data.vpk", "x", 1 << 20, 3, 2}};
    set->archiveEntries = {"1/morvane.7z"};
    set->dataEntries = {"2/art.vpk", "2/data.vpk"};
    set->archiveMiB = 3;
    set->dataMiB = 3;
    set->totalMiB = 6;
    done.packages = set;
    return done;
}

// Starting at the primary host lets WaitForProbe return at once. A test that calls SetProbe("")
// makes it wait until SetProbe gives a URL or the limit passes.
FakeJobs::FakeJobs() : probe_(FakeHosts().primary) {}

void FakeJobs::SetProbe(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    probe_ = url;
    changed_.notify_all();
}

std::string FakeJobs::ProbeResult() {
    std::lock_guard<std::mutex> lock(mutex_);
    return probe_;
}

std::string FakeJobs::WaitForProbe(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // If the limit passes with probe_ still empty, the caller gets "".
    changed_.wait_for(lock, limit, [&] { return !probe_.empty(); });
    return probe_;
}

bool FakeJobs::Hold(const std::string& key, std::uint64_t group) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The key stays in released_ for good, so a Release made before Hold still lets Hold through.
    // A stop or Close returns true even when the key was also released.
    changed_.wait(lock, [&] { return closed_ || released_.count(key) != 0 || stopped_.count(group) != 0; });
    return stopped_.count(group) != 0 || closed_;
}

void FakeJobs::Release(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    released_.insert(key);
    changed_.notify_all();
}

void FakeJobs::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

int FakeJobs::Count(const std::string& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A job not seen before starts at 0 in the map, so the first call returns 1.
    return ++calls_[job];
}

int FakeJobs::Calls(const std::string& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Asking about a job never counted inserts it with 0.
    return calls_[job];
}

std::vector<std::string> FakeJobs::ArchiveHosts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return archiveHosts_;
}

std::vector<std::string> FakeJobs::Deleted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deleted_;
}

std::vector<std::string> FakeJobs::Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void FakeJobs::Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(what);
}

std::uint64_t FakeJobs::NewStopGroup() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Group numbers start at 1.
    return ++groups_;
}

void FakeJobs::StopGroup(std::uint64_t group) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.insert(group);
    log_.push_back("stop " + std::to_string(group));
    changed_.notify_all();
}

void FakeJobs::DeleteFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the file name is kept. With no '/', npos + 1 wraps to 0 and the whole path is kept.
    deleted_.push_back(path.substr(path.find_last_of('/') + 1));
}

workflow::ListDone FakeJobs::FetchVersionAndList(const workflow::ListRequest&) {
    return onList(Count("list"));
}

workflow::ArchiveDone FakeJobs::FetchArchive(const workflow::DownloadRequest& request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The host is recorded before any script runs, so scripted failures are listed too. The
        // inner scope releases the mutex before Count locks it again.
        archiveHosts_.push_back(request.baseUrl);
    }
    int call = Count("archive");
    if (onArchive) return onArchive(call, request);
    workflow::ArchiveDone done;
    done.fetch = workflow::FetchOutcome::kComplete;
    done.checked = true;
    done.path = request.folder + "/morvane.7z";
    return done;
}

workflow::PackagesDone FakeJobs::FetchPackages(const workflow::DownloadRequest& request) {
    int call = Count("packages");
    if (onPackages) return onPackages(call, request);
    workflow::PackagesDone done;
    done.fetch = workflow::FetchOutcome::kComplete;
    done.artPath = request.folder + "art.vpk";
    done.dataPath = request.folder + "data.vpk";
    return done;
}

workflow::ExtractDone FakeJobs::Extract(const std::string&, const std::string&, std::shared_ptr<extract::DecodeAhead>,
                                        platform::WindowHandle) {
    int call = Count("extract");
    if (onExtract) return onExtract(call);
    return {workflow::ExtractOutcome::kExtracted, 0, {}};
}

report::ReportWait RecordingReports::Send(int stage) {
    std::string name = workflow::StageSectionName(stage);
    // An error report gets ":" and the error type read back from the section the workflow just
    // wrote.
    if (stage == workflow::kStageError) name += ":" + workflow::ReadStageSection(stage).errorType;
    sent.push_back(name);
    return {};
}

}  // namespace testsupport
