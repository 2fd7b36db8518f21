/*
 * Downloads every HTTPS line of a URL list as its own file, each on its own thread. Run opens the
 * target folder and Prepare turns lines into tasks with their remote sizes. Transfer then skips
 * files already on disk at that size, starts one job per remaining task writing into "<name>.kv!",
 * joins them all, and renames each successful temporary to its final name. Every open, rename and
 * removal goes through the folder_ descriptor, and failure_ keeps the first reason recorded.
 */
#include "down/down_nn.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "down/down_log.h"
#include "down/engine_state.h"
#include "down/judge_dir.h"
#include "down/net/url.h"
#include "down/remote_size.h"
#include "down/stop_flag.h"
#include "down/url_list.h"
#include "platform/beneath.h"

namespace down {
namespace {

constexpr std::size_t kMaxLine = 2047;
constexpr std::size_t kMaxPath = 259;  // paths and URLs travel in 260-byte records

bool HasSlash(std::string_view tail) {
    return tail.find('/') != std::string_view::npos;
}

// The temporary file `name` below `folder`, opened for appending. A link standing at the name is
// removed, never followed; a link on the way refuses the file.
platform::UniqueFd OpenTemp(int folder, const std::string& name) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND;
    platform::UniqueFd fd = platform::OpenBeneath(folder, name, kFlags, 0644);
    // ELOOP is taken as a link standing at the name: it is removed and the open is tried once
    // more. Any other failure, or a failed removal, returns the invalid descriptor with errno left
    // for the caller.
    if (!fd && errno == ELOOP && platform::RemoveNonFolderAt(folder, name)) {
        fd = platform::OpenBeneath(folder, name, kFlags, 0644);
    }
    return fd;
}

}  // namespace

CDownNN::CDownNN(std::int32_t id) : CDownBase(kTypeHttps, id) {}

CDownNN::~CDownNN() {
    JoinAll();
}

RunResult CDownNN::Run(const char* urls, const char* folder, void* window) {
    RunEndSignal endSignal(this);
    // Early returns report kOther; Transfer resets it to kNone once it has tasks to run.
    failure_ = TransferFailure::kOther;
    std::string target;
    if (!StartRun(urls, folder, &target)) {
        return RunResult::kFailed;
    }
    folder_ = platform::OpenFolder(target);
    if (!folder_) {
        DownLog("JudgeDir error\n");
        return RunResult::kFailed;
    }
    const bool allAccepted = Prepare(urls, target);
    // A stop raised while lines were prepared empties the task list, so Transfer returns failed at
    // once.
    if (StopRaised(&stopFlag)) {
        tasks_.clear();
    }
    const RunResult result = Transfer(window);
    // Lines accepted before a refused one were still transferred above, but the call fails and
    // overrides any reason Transfer recorded.
    if (!allAccepted) {
        failure_ = TransferFailure::kOther;
        return RunResult::kFailed;
    }
    return result;
}

bool CDownNN::Prepare(std::string_view urls, const std::string& folder) {
    for (std::string_view line : SplitUrlLines(urls, &HasSlash)) {
        if (!AddTask(line, folder)) {
            return false;
        }
    }
    return true;
}

bool CDownNN::AddTask(std::string_view line, const std::string& folder) {
    if (tasks_.size() == kMaxFiles) {
        DownLog("too many files\n");
        return false;
    }
    if (line.size() > kMaxLine) {
        DownLog("input szUrl too long\n");
        return false;
    }
    std::string_view name = FileNameOfLine(line);
    if (name.empty() || net::JudgeProtocol(line) != net::kSchemeHttps) {
        DownLog("input szUrl error\n");
        return false;
    }
    // Two transfers into one temporary file would interleave their bytes: the first line wins.
    if (HasTaskNamed(name)) {
        DownLog("repeated file name: %.*s\n", static_cast<int>(name.size()), name.data());
        return true;
    }
    auto task = std::make_unique<DownTask>();
    task->sequence = NextSequence();
    task->fileName = name;
    task->folder = folder;
    // For folder "/d/" and name "a.bin" this gives final "/d/a.bin" and temporary "/d/a.bin.kv!".
    task->finalPath = folder + task->fileName;
    task->tempPath = task->finalPath + ".kv!";
    // Checked after the suffix is added, so a 257-byte final path makes a 261-byte temporary path
    // and is refused.
    if (task->tempPath.size() > kMaxPath || line.size() > kMaxPath) {
        DownLog("input szUrl too long\n");
        return false;
    }
    task->urls.emplace_back(line);
    // A negative result never matches a file on disk and keeps Transfer from deleting one.
    task->totalSize = RemoteSize(line, &stopFlag);
    if (net::SplitHttpUrl(line, &task->host, &task->port, &task->path) != 1) {
        DownLog("SplitHttpUrl error\n");
        return false;
    }
    tasks_.push_back(std::move(task));
    return true;
}

bool CDownNN::HasTaskNamed(std::string_view name) const {
    for (const auto& task : tasks_) {
        if (task->fileName == name) {
            return true;
        }
    }
    return false;
}

RunResult CDownNN::Transfer(void* window) {
    if (tasks_.empty()) {
        return RunResult::kFailed;
    }
    failure_ = TransferFailure::kNone;
    bool started = true;
    for (auto& task : tasks_) {
        const std::int64_t existing = platform::RegularFileSizeAt(folder_.Get(), task->fileName);
        // A final file already at the remote size gets no job, so it cannot make the run fail.
        if (existing >= 0 && existing == task->totalSize) {
            task->activeMark = 0;
            continue;
        }
        // With no length to compare, a final file is kept: it may well be complete.
        if (existing >= 0 && task->totalSize >= 0) {
            ::unlinkat(folder_.Get(), task->fileName.c_str(), 0);
        }
        if (!StartJob(*task, window)) {
            started = false;
            // Jobs already started are not undone: abortRun_ is raised for them and JoinAll still
            // waits for each.
            break;
        }
    }
    if (!started) {
        WriteFlag(&abortRun_, 1);
    }
    JoinAll();
    bool complete = started;
    for (const auto& transfer : jobs_) {
        // Status stays 1, as StartJob set it, unless the job succeeded; a job whose thread never
        // started also lands here and has its temporary removed when empty.
        if (transfer->job.status != 0) {
            DropEmptyTemp(*transfer);
            complete = false;
            Record(transfer->failure);
        } else if (!Promote(*transfer)) {
            complete = false;
        }
    }
    for (auto& task : tasks_) {
        task->activeMark = 0;
    }
    // Every job was joined above, so clearing them closes their files with no thread still
    // writing.
    jobs_.clear();
    if (!complete) {
        Record(TransferFailure::kOther);
    }
    return complete ? RunResult::kComplete : RunResult::kFailed;
}

bool CDownNN::StartJob(DownTask& task, void* window) {
    if (!JudgeDir(task.folder)) {
        DownLog("JudgeDir error\n");
        return false;
    }
    platform::UniqueFd file = OpenTemp(folder_.Get(), task.fileName + ".kv!");
    if (!file) {
        // errno is saved before DownLog can change it.
        const int error = errno;
        DownLog("CreateFile error: %d\n", error);
        Record(FromWriteError(error));
        return false;
    }
    auto transfer = std::make_unique<TransferJob>();
    transfer->file = std::move(file);
    transfer->fileName = task.fileName;
    if (auto expected = expectedSizes.find(task.fileName); expected != expectedSizes.end()) {
        transfer->expectedLength = expected->second;
    }
    FileJob& job = transfer->job;
    job.kind = FileKind(task.fileName);
    job.status = 1;
    job.window = window;
    job.stopFlag = &stopFlag;
    // These pointers stay valid for the job: each DownTask sits behind a unique_ptr in tasks_,
    // which Transfer keeps until every job is joined.
    job.tempPath = task.tempPath.c_str();
    job.finalPath = task.finalPath.c_str();
    std::snprintf(job.url, sizeof job.url, "https:/%s", task.path.c_str());
    transfer->runAbort = &abortRun_;
    // The job is in jobs_ before its thread starts, so JoinAll and Transfer see it even when
    // std::thread throws; it then keeps status 1 and counts as failed.
    TransferJob* raw = transfer.get();
    jobs_.push_back(std::move(transfer));
    try {
        raw->worker = std::thread(TransferFile, raw);
    } catch (const std::system_error& e) {
        DownLog("CreateThread error: %d\n", e.code().value());
        Record(TransferFailure::kOther);
        return false;
    }
    return true;
}

void CDownNN::Record(TransferFailure failure) {
    if (failure_ == TransferFailure::kNone) {
        // Record(kWrongSize) followed by Record(kOther) leaves kWrongSize.
        failure_ = failure == TransferFailure::kNone ? TransferFailure::kOther : failure;
    }
}

bool CDownNN::Promote(const TransferJob& transfer) {
    const std::string& name = transfer.fileName;
    // renameat replaces whatever stands at the final name, a link included, without following it.
    if (::renameat(folder_.Get(), (name + ".kv!").c_str(), folder_.Get(), name.c_str()) != 0) {
        const int error = errno;
        DownLog("MoveFile error: %d\n", error);
        Record(FromWriteError(error));  // a quota may refuse even a rename
        return false;
    }
    return true;
}

void CDownNN::DropEmptyTemp(const TransferJob& transfer) {
    if (TempFileLength(transfer) == 0) {
        ::unlinkat(folder_.Get(), (transfer.fileName + ".kv!").c_str(), 0);
    }
}

void CDownNN::JoinAll() {
    for (auto& transfer : jobs_) {
        // The destructor calls this again after Transfer; joinable skips threads already joined.
        if (transfer->worker.joinable()) {
            transfer->worker.join();
        }
    }
}

}  // namespace down
