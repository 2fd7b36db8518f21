/*
 * Fetches one file from several HTTP or FTP mirrors at once, with each mirror writing its own byte
 * range from its own thread into one exclusively opened target. Run checks the inputs, takes the
 * target and asks every source for its size. RunProper then resumes from a segment log or splits
 * the file evenly, starts the part threads and monitors them. Failed parts restart after a delay,
 * a finished part's source takes over a slower part, and a disk error stops them all. Only a
 * complete file is trimmed and has its log removed.
 */
#include "down/down_n1.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <system_error>

#include "down/down_log.h"
#include "down/engine_state.h"
#include "down/exclusive_open.h"
#include "down/file_restarts.h"
#include "down/net/ftp_url.h"
#include "down/net/url.h"
#include "down/part_transfer.h"
#include "down/remote_size.h"
#include "down/stop_flag.h"
#include "down/url_list.h"
#include "platform/tick.h"
#include "platform/errno_text.h"

namespace down {
namespace {

constexpr std::size_t kMaxLine = 1023;
// Used both as the gap between thread starts and as each monitor wait, so one monitor round lasts
// roughly 100 to 200 ms.
constexpr int kThreadStartPause = 100;  // ms between part thread starts and monitor rounds
// Milliseconds stored in a part's startDelay before an unfinished part is restarted; FTP parts
// wait twice as long.
constexpr std::uint32_t kHttpRestartDelay = 5000;
constexpr std::uint32_t kFtpRestartDelay = 10000;
// Upper bound, in milliseconds, of the pause after a take-over.
constexpr int kTakeOverSettle = 5000;

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Only these two schemes have transfer routines; a part of any other type gets no thread and
// counts as finished.
bool KnownSource(int type) {
    return type == net::kSchemeHttp || type == net::kSchemeFtp;
}

// Splits one source URL into a part's source fields; false when it cannot be split.
bool SplitSource(const std::string& url, DownPart* part) {
    part->sourceType = net::JudgeProtocol(url);
    if (part->sourceType == net::kSchemeFtp) {
        return net::SplitUrl(url, &part->host, &part->port, &part->path, &part->ftpUser, &part->ftpPassword) == 0;
    }
    return part->sourceType == net::kSchemeHttp && net::SplitHttpUrl(url, &part->host, &part->port, &part->path) == 1;
}

}  // namespace

CDownN1::CDownN1(std::int32_t id) : CDownBase(kTypeSockets, id) {}

CDownN1::~CDownN1() {
    for (std::size_t i = 0; i < slots_.size(); ++i) JoinSlot(i);
}

RunResult CDownN1::Run(const char* urls, const char* folder, void* window, std::uint32_t period) {
    // The done event is set and the target released on every return path, including a failed
    // start.
    RunEndSignal endSignal(this);
    std::string target;
    RunResult result = RunResult::kFailed;
    if (StartRun(urls, folder, &target) && Prepare(urls, target)) {
        // A stop raised while sizes were being queried clears haveTask_, so RunProper fails at
        // once without starting any part.
        if (StopRaised(&stopFlag)) haveTask_ = false;
        result = RunProper(window, period);
    }
    ReleaseTarget();
    return result;
}

// Taken before any network work, so that a second call on the file fails at once. The file
// stays as it is until a part writes into it.
bool CDownN1::TakeTarget() {
    const std::string& path = task_.finalPath;
    bool inUse = false;
    target_ = OpenExclusive(path, O_WRONLY, &inUse);
    // A new file is created only when none exists and the open did not fail for being in use.
    // O_EXCL then fails if another caller created the file in between, and madeTarget_ records
    // that this call created it.
    if (!target_ && !inUse && errno == ENOENT) {
        target_ = OpenExclusive(path, O_WRONLY | O_CREAT | O_EXCL, &inUse);
        madeTarget_ = target_.Valid();
    }
    if (target_) return true;
    if (inUse) {
        DownLog("file in use: %s\n", path.c_str());
    } else {
        DownLog("CreateFile error: %d\n", errno);
    }
    return false;
}

// A file this call made and never wrote into goes again.
void CDownN1::ReleaseTarget() {
    struct stat info {};
    // Only a file this call created and left at zero bytes is deleted; a file that already existed
    // is never removed.
    if (target_ && madeTarget_ && fstat(target_.Get(), &info) == 0 && info.st_size == 0) {
        unlink(task_.finalPath.c_str());
    }
    target_.Reset();
}

bool CDownN1::Prepare(std::string_view urls, const std::string& folder) {
    const std::size_t slash = urls.rfind('/');
    const std::size_t cut = urls.find("\r\n", slash == std::string_view::npos ? 0 : slash);
    const std::string_view name = FileNameOfLine(urls.substr(0, cut));
    if (name.empty() || name.size() > 259) {
        DownLog("input szUrl error\n");
        return false;
    }
    task_.sequence = NextSequence();
    task_.fileName = name;
    task_.folder = folder;
    task_.finalPath = folder + task_.fileName;
    if (!TakeTarget()) return false;

    std::size_t from = 0;
    // A CRLF-terminated line without '/' or longer than 1023 characters fails the whole call.
    for (std::size_t end; (end = urls.find("\r\n", from)) != std::string_view::npos; from = end + 2) {
        const std::string_view line = urls.substr(from, end - from);
        if (line.find('/') == std::string_view::npos || line.size() > kMaxLine) {
            DownLog("input szUrl error\n");
            return false;
        }
        TakeLine(line);
    }
    // A bad unterminated tail is only logged and skipped, and the lines already taken still make a
    // task.
    if (const std::string_view tail = urls.substr(from); !tail.empty()) {
        if (tail.find('/') == std::string_view::npos || tail.size() > kMaxLine) {
            DownLog("input szUrl error\n");
        } else {
            TakeLine(tail);
        }
    }
    haveTask_ = true;
    return true;
}

bool CDownN1::TakeLine(std::string_view line) {
    // The first line's size becomes the file's size. A later source that reports another size is
    // logged and left out, since Prepare ignores the false result.
    const std::int64_t size = RemoteSize(line, &stopFlag);
    if (task_.urls.empty()) {
        task_.totalSize = size;
    } else if (size != task_.totalSize) {
        DownLog("size equal fail: %.*s", static_cast<int>(line.size()), line.data());
        return false;
    }
    task_.urls.emplace_back(line);
    return true;
}

RunResult CDownN1::RunProper(void* window, std::uint32_t period) {
    // A size of 0 (never known) or -1 (none given by the server) fails the run here, before any
    // part is made.
    if (!haveTask_ || task_.urls.empty() || task_.totalSize <= 0) return RunResult::kFailed;
    const std::string& path = task_.finalPath;
    DownLog("%s", path.c_str());
    const int file = target_.Get();
    progress_.total = task_.totalSize;
    progress_.taskId = taskId;
    std::unique_ptr<ProgressTimer> timer;
    if (window != nullptr) {
        busy = 1;
        progress_.busy = 1;
        timer = std::make_unique<ProgressTimer>(&progress_, static_cast<platform::WindowHandle>(window), period);
        // With a window, a progress timer that cannot start fails the run.
        if (!timer->Started()) return RunResult::kFailed;
    }
    bool logBusy = false;
    // There are three paths. A usable segment log resumes the parts, and an already complete file
    // returns without network work. A busy log fails the run. Otherwise fresh parts and a new log
    // are made.
    const bool resumed = LoadParts(path, file, &logBusy);
    if (resumed) {
        if (Complete()) {
            DownLog("has down\n");
            CloseSegmentLog(parts_);
            TrimToSize(file);
            if (timer) timer->PostFinal(true);
            return RunResult::kComplete;
        }
    } else if (!logBusy) {
        MakeParts();
        if (!parts_.empty()) createlog(path, parts_, static_cast<int>(parts_.size()), &logBusy);
    }
    if (logBusy || parts_.empty()) {
        if (logBusy) DownLog("file in use: %s\n", SegmentLogPath(path).c_str());
        CloseSegmentLog(parts_);
        if (timer) timer->PostFinal(false);
        return RunResult::kFailed;
    }
    AttachParts(file);

    int finished = 0;
    // Parts already done or with an unusable source count as finished up front; the rest start 100
    // ms apart.
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (parts_[i]->activeMark == 0 || !KnownSource(parts_[i]->sourceType)) {
            ++finished;
            continue;
        }
        StartPart(i);
        Pause(kThreadStartPause);
    }
    // Ended slots are collected under the lock but handled outside it, because AfterThreadEnded
    // joins threads and StartPart takes slotLock_ again.
    while (finished < static_cast<int>(parts_.size()) && !StopRaised(&stopFlag)) {
        Pause(kThreadStartPause);
        std::vector<std::size_t> ended;
        {
            std::unique_lock<std::mutex> hold(slotLock_);
            slotEnded_.wait_for(hold, std::chrono::milliseconds(kThreadStartPause), [this] {
                for (const auto& slot : slots_)
                    if (slot.ended) return true;
                return false;
            });
            for (std::size_t i = 0; i < slots_.size(); ++i)
                if (slots_[i].ended) ended.push_back(i);
        }
        for (std::size_t i : ended) AfterThreadEnded(i, &finished);
    }
    // Every thread is joined before completeness is checked, so no part can still be writing when
    // the file is trimmed.
    for (std::size_t i = 0; i < slots_.size(); ++i) JoinSlot(i);

    const bool complete = Complete();
    // An unfinished file keeps its segment log, so a later call can resume it.
    if (complete) {
        TrimToSize(file);
        unlink(SegmentLogPath(path).c_str());
    }
    CloseSegmentLog(parts_);
    if (timer) timer->PostFinal(complete);
    DownLog("quit\n");
    return complete ? RunResult::kComplete : RunResult::kFailed;
}

bool CDownN1::LoadParts(const std::string& targetPath, int file, bool* busy) {
    PartList loaded;
    int count = 0;
    if (!loadlog(targetPath, &loaded, &count, busy)) return false;
    struct stat info {};
    // Any failed check discards the whole log, and RunProper then splits the file afresh.
    bool usable = fstat(file, &info) == 0 && LogFitsTarget(loaded, task_.totalSize);
    for (const auto& part : loaded) {
        // Bytes the log counts as done must be in the file, and every source must be one we reach.
        usable = usable && part->start + part->done.load() <= info.st_size && KnownSource(part->sourceType) &&
                 !part->host.empty() && part->port > 0 && part->port <= 65535;
    }
    if (!usable) {
        DownLog("loadlog refused\n");
        CloseSegmentLog(loaded);
        return false;
    }
    // Parts whose done count equals their length get activeMark 0, so RunProper starts no thread
    // for them.
    for (auto& part : loaded) part->activeMark = part->done.load() == part->length ? 0 : -1;
    parts_ = std::move(loaded);
    return true;
}

// An older, longer file keeps its tail until the whole range is written; then it goes.
void CDownN1::TrimToSize(int file) const {
    struct stat info {};
    if (fstat(file, &info) != 0 || info.st_size <= task_.totalSize) return;
    CountFileRestart();
    // A failed truncation is only logged; the run's result does not change.
    if (ftruncate(file, task_.totalSize) != 0) {
        DownLog("CreateFile error: %d\n", errno);
    }
}

void CDownN1::MakeParts() {
    PartList made;
    for (const std::string& url : task_.urls) {
        auto part = std::make_unique<DownPart>();
        if (!SplitSource(url, part.get())) {
            DownLog("SplitUrl error: %s\n", url.c_str());
            continue;
        }
        made.push_back(std::move(part));
    }
    // Only the sources that split share the file, and never more parts than bytes, so that
    // the ranges always cover the whole file.
    if (static_cast<std::int64_t>(made.size()) > task_.totalSize)
        made.resize(static_cast<std::size_t>(task_.totalSize));
    const auto count = static_cast<std::int64_t>(made.size());
    std::int64_t offset = 0;
    // Example: 10 bytes over 3 parts gives a step of 10/3 = 3, so the starts are 0, 3 and 6, and
    // the last part takes the remaining 4 bytes. If no source splits, count is 0, parts_ stays
    // empty and RunProper fails.
    for (std::int64_t i = 0; i < count; ++i) {
        DownPart& part = *made[static_cast<std::size_t>(i)];
        part.taskSequence = task_.sequence;
        part.partSequence = NextSequence();
        part.start = offset;
        part.length = i == count - 1 ? task_.totalSize - offset : task_.totalSize / count;
        offset += task_.totalSize / count;
    }
    parts_ = std::move(made);
}

void CDownN1::AttachParts(int file) {
    // Each part points at the task's stop flag, its own stop flag and the shared progress. Its
    // done count at attach time is the baseline for its first thread.
    partStops_ = std::make_unique<std::int32_t[]>(parts_.size());
    slots_ = std::vector<Slot>(parts_.size());
    std::int64_t downloaded = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        DownPart& part = *parts_[i];
        part.taskStop = &stopFlag;
        part.partStop = &partStops_[i];
        part.progress = &progress_;
        part.targetFile = file;
        part.doneAtThreadStart = part.done.load();
        downloaded += part.done.load();
    }
    std::lock_guard<std::mutex> hold(progress_.lock);
    progress_.downloaded = downloaded;
    // Example: 268435456 of 1073741824 bytes gives 25. The total is positive here because
    // RunProper has already rejected a size of 0 or below.
    progress_.percent = static_cast<std::int32_t>(downloaded * 100 / progress_.total);
}

void CDownN1::StartPart(std::size_t index) {
    DownPart* part = parts_[index].get();
    // The start tick and the done count are refreshed on every start, including restarts and
    // take-overs.
    part->threadStartTick = platform::TickCount();
    part->doneAtThreadStart = part->done.load();
    std::lock_guard<std::mutex> hold(slotLock_);
    // The slot's thread must have been joined or never started, because assigning over a joinable
    // std::thread terminates the program. Every caller joins the slot first.
    slots_[index].ended = false;
    try {
        slots_[index].thread = std::thread([this, index, part] {
            if (part->sourceType == net::kSchemeFtp) {
                FtpPartTransfer(part);
            } else {
                HttpPartTransfer(part);
            }
            {
                std::lock_guard<std::mutex> ended(slotLock_);
                slots_[index].ended = true;
            }
            slotEnded_.notify_all();
        });
    } catch (const std::system_error&) {
        slots_[index].ended = true;  // no thread now: the monitor tries again after the delay
    }
}

void CDownN1::JoinSlot(std::size_t index) {
    // The join happens without the lock, since the ending thread needs slotLock_ to mark itself
    // ended. Clearing ended afterwards keeps the monitor from handling the same end twice.
    if (slots_[index].thread.joinable()) slots_[index].thread.join();
    std::lock_guard<std::mutex> hold(slotLock_);
    slots_[index].ended = false;
}

void CDownN1::AfterThreadEnded(std::size_t index, int* finished) {
    {
        // A take-over earlier in this round may have restarted it already.
        std::lock_guard<std::mutex> hold(slotLock_);
        if (!slots_[index].ended) return;
    }
    JoinSlot(index);
    DownPart& part = *parts_[index];
    part.startDelay = 0;
    // The disk refused the file: another try or another mirror would only refetch and fail again.
    if (const int error = part.writeError.load(); error != 0 && !diskRefused_) {
        DownLog("the disk refuses the file (%s): giving up\n", platform::ErrnoText(error).c_str());
        diskRefused_ = true;
        for (std::size_t i = 0; i < parts_.size(); ++i) IncrementFlag(&partStops_[i]);
    }
    if (diskRefused_) {
        ++*finished;
        return;
    }
    // An unfinished part is restarted on the same source after the scheme's delay.
    if (part.activeMark != 0) {
        part.startDelay = part.sourceType == net::kSchemeFtp ? kFtpRestartDelay : kHttpRestartDelay;
        StartPart(index);
        return;
    }
    UpdateRecord(part);
    // TakeOver returns true only when the chosen slow part had already finished. That part's end
    // was joined inside TakeOver and will not reach the monitor, so it is counted here alongside
    // this one.
    if (TakeOver(index)) ++*finished;
    ++*finished;
}

// The slow part is stopped and joined, its flag is cleared, and it is given the finished part's
// source. The log is rewritten so that a resumed run uses the new source as well.
bool CDownN1::TakeOver(std::size_t finished) {
    std::vector<DownPart*> all;
    for (auto& part : parts_) all.push_back(part.get());
    DownPart& done = *parts_[finished];
    const int choice = ChooseTakeOver(done, all.data(), static_cast<int>(all.size()), platform::TickCount());
    DownLog("re: %d", choice);
    if (choice < 0) return false;
    const auto slow = static_cast<std::size_t>(choice);
    IncrementFlag(&partStops_[slow]);
    JoinSlot(slow);
    WriteFlag(&partStops_[slow], 0);
    DownPart& part = *parts_[slow];
    part.host = done.host;
    part.path = done.path;
    part.ftpUser = done.ftpUser;
    part.ftpPassword = done.ftpPassword;
    part.sourceType = done.sourceType;
    part.port = done.port;  // mirrors differ by port as much as by host
    part.startDelay = 0;
    RewriteSegmentLog(parts_);
    if (part.activeMark == 0) return true;
    StartPart(slow);
    SettleAfterTakeOver();
    return false;
}

// Gives the moved part time to get going before the next choice; a part that ends meanwhile
// (or a stop) ends the pause, so the last part's end is never left waiting for it.
void CDownN1::SettleAfterTakeOver() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTakeOverSettle);
    std::unique_lock<std::mutex> hold(slotLock_);
    // The lock is released during each 100 ms wait, so part threads can mark themselves ended.
    while (std::chrono::steady_clock::now() < until && !StopRaised(&stopFlag)) {
        bool anyEnded = false;
        for (const auto& slot : slots_) anyEnded = anyEnded || slot.ended;
        if (anyEnded) return;
        slotEnded_.wait_for(hold, std::chrono::milliseconds(kThreadStartPause));
    }
}

// An empty part list never counts as complete.
bool CDownN1::Complete() const {
    if (parts_.empty()) return false;
    for (const auto& part : parts_) {
        if (part->done.load() != part->length) return false;
    }
    return true;
}

}  // namespace down
