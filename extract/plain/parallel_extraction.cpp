#include "extract/plain/parallel_extraction.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "extract/format/block_layout.h"
#include "extract/format/block_plan.h"
#include "extract/entries/extract_callback.h"
#include "extract/format/entry_agreement.h"
#include "extract/plain/extract_operation.h"
#include "extract/progress_pacer.h"
#include "extract/format/seven_zip_reader.h"

namespace extract {
namespace {

constexpr unsigned kMaxThreads = 16;
// More tasks than threads, so that a thread done early takes over work left.
constexpr std::size_t kTasksPerThread = 4;

// What the workers hand to the calling thread: bytes written, paths finished and what was made.
class Mailbox {
public:
    struct Batch {
        std::uint64_t bytes = 0;
        std::vector<std::string> paths;
        std::vector<WrittenEntry> entries;
        bool finished = false;
    };

    void Start() {
        std::lock_guard<std::mutex> hold(lock_);
        ++running_;
    }
    void AddBytes(std::uint64_t bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        bytes_ += bytes;
        ready_.notify_one();
    }
    void AddPath(std::string path) {
        std::lock_guard<std::mutex> hold(lock_);
        paths_.push_back(std::move(path));
        ready_.notify_one();
    }
    void AddEntry(WrittenEntry entry) {
        std::lock_guard<std::mutex> hold(lock_);
        entries_.push_back(std::move(entry));
        ready_.notify_one();
    }
    void Finish() {
        std::lock_guard<std::mutex> hold(lock_);
        --running_;
        ready_.notify_one();
    }
    // Waits for news; `finished` once every worker has finished and all news is taken.
    Batch Take() {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [this] { return bytes_ > 0 || !paths_.empty() || !entries_.empty() || running_ == 0; });
        Batch batch;
        batch.bytes = bytes_;
        batch.paths.swap(paths_);
        batch.entries.swap(entries_);
        batch.finished = running_ == 0;
        bytes_ = 0;
        return batch;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::uint64_t bytes_ = 0;
    std::vector<std::string> paths_;
    std::vector<WrittenEntry> entries_;
    int running_ = 0;
};

// A worker's receiver: passes what its entries report on to the mailbox.
class Relay : public ISevenZipCallback {
public:
    explicit Relay(Mailbox& mailbox) : mailbox_(mailbox) {}
    void SetTotal(std::uint64_t) override {}
    void SetCompleted(const std::uint64_t* completed) override {
        mailbox_.AddBytes(*completed - reported_);
        reported_ = *completed;
    }
    void Notify(std::uintptr_t) override {}
    void FileExtracted(const char* path) override { mailbox_.AddPath(path); }
    void EntryWritten(const WrittenEntry& entry) override { mailbox_.AddEntry(entry); }

private:
    Mailbox& mailbox_;
    std::uint64_t reported_ = 0;
};

bool HasNoData(const BlockLayout& layout, std::size_t entry) {
    return entry < layout.entryBlocks.size() && layout.entryBlocks[entry] == BlockLayout::kNoData;
}

struct Shared {
    Shared(const std::string& archive, const std::string& folder, const BlockLayout& blocks,
           const std::vector<BlockTask>& work, std::uint64_t bytes)
        : archivePath(archive), outputFolder(folder), layout(blocks), tasks(work), total(bytes) {}

    const std::string& archivePath;
    const std::string& outputFolder;
    const BlockLayout& layout;
    const std::vector<BlockTask>& tasks;
    std::uint64_t total;
    Mailbox mailbox;
    std::atomic<std::size_t> nextTask{0};
    // The archive position of the first entry that failed: entries before it still go out, as
    // in a pass in order; those after it are left.
    std::atomic<std::size_t> firstFailure{kNone};
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    // The links each reader met, by the archive position where its reading began: they are
    // judged and made together once every other entry is written.
    std::mutex linksLock;
    std::vector<std::pair<std::size_t, std::vector<PendingLink>>> links;

    void KeepLinks(std::size_t from, CQm7zEctractCallback& callback) {
        std::vector<PendingLink> met = callback.TakeLinks();
        if (met.empty()) return;
        std::lock_guard<std::mutex> hold(linksLock);
        links.emplace_back(from, std::move(met));
    }

    // The cause of the failure at firstFailure.
    std::mutex failureLock;
    ExtractFailure failure;

    bool Failed() const { return firstFailure.load() != kNone; }
    bool Goes(std::size_t entry) const { return entry < firstFailure.load(); }
    void Fail(std::size_t entry, const ExtractFailure& why = {}) {
        std::lock_guard<std::mutex> hold(failureLock);
        std::size_t seen = firstFailure.load();
        while (entry < seen && !firstFailure.compare_exchange_weak(seen, entry)) {}
        if (firstFailure.load() == entry) failure = why;
    }
};

// Extracts one task's entries through a reader of its own, which skips to the task's first
// block without decoding the blocks before it. Marks the position of an entry that failed.
void RunTask(Shared& shared, const BlockTask& task, Relay& relay, ProgressPacer& pacer) {
    CQm7zOpenCallBack ui(&relay);  // one per task: it holds the cause of this task's failure only
    SevenZipReader reader;
    if (reader.Open(shared.archivePath) != OpenStatus::kOk) {
        ReadFailure(reader, ui, shared.archivePath, reader.Error());
        shared.Fail(task.firstEntry, ui.Failure());
        return;
    }
    CQm7zEctractCallback callback(shared.outputFolder, &relay);
    EntryInfo entry;
    for (std::size_t i = 0; i < task.endEntry && shared.Goes(i); ++i) {
        const SevenZipReader::Next next = reader.NextEntry(entry);
        if (next == SevenZipReader::Next::kEnd && i == shared.layout.entryNames.size()) break;
        if (next == SevenZipReader::Next::kError) {
            ReadFailure(reader, ui, shared.archivePath, reader.Error());
            shared.Fail(i, ui.Failure());
            return;
        }
        // Every entry this reader meets, skipped or not, is the one the headers list there.
        if (next == SevenZipReader::Next::kEnd || !EntryAgrees(shared.layout, i, entry)) {
            ReportDisagreement(ui, shared.archivePath);
            shared.Fail(i, ui.Failure());
            return;
        }
        if (i < task.firstEntry || HasNoData(shared.layout, i)) continue;
        if (!ExtractEntry(reader, entry, callback, pacer, ui)) {
            shared.Fail(i, ui.Failure());
            return;
        }
    }
    shared.KeepLinks(task.firstEntry, callback);
}

void Work(Shared& shared) {
    Relay relay(shared.mailbox);
    ProgressPacer pacer(shared.total);
    try {
        for (std::size_t t; (t = shared.nextTask++) < shared.tasks.size() && shared.Goes(shared.tasks[t].firstEntry);) {
            RunTask(shared, shared.tasks[t], relay, pacer);
        }
    } catch (...) {
        shared.Fail(0);
    }
    relay.SetCompleted(&pacer.Done());
    shared.mailbox.Finish();
}

// Folders, empty files and the like, in archive order before any data is written, so that
// a folder gets its own mode as in a pass over the archive in order.
bool ExtractEntriesWithoutData(Shared& shared, ProgressPacer& pacer, CQm7zOpenCallBack& ui) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < shared.layout.entryBlocks.size(); ++i) {
        if (HasNoData(shared.layout, i)) end = i + 1;
    }
    if (end == 0) return true;
    SevenZipReader reader;
    if (reader.Open(shared.archivePath) != OpenStatus::kOk) {
        ReadFailure(reader, ui, shared.archivePath, reader.Error());
        return false;
    }
    CQm7zEctractCallback callback(shared.outputFolder, ui.Receiver());
    EntryInfo entry;
    for (std::size_t i = 0; i < end; ++i) {
        const SevenZipReader::Next next = reader.NextEntry(entry);
        if (next == SevenZipReader::Next::kError) {
            ReadFailure(reader, ui, shared.archivePath, reader.Error());
            return false;
        }
        if (next == SevenZipReader::Next::kEnd || !EntryAgrees(shared.layout, i, entry)) {
            ReportDisagreement(ui, shared.archivePath);
            return false;
        }
        if (HasNoData(shared.layout, i) && !ExtractEntry(reader, entry, callback, pacer, ui)) return false;
    }
    shared.KeepLinks(0, callback);
    return true;
}

// Runs the workers and passes their news to the receiver on this thread until all have ended.
void RunWorkers(Shared& shared, unsigned count, ProgressPacer& pacer, ISevenZipCallback* receiver) {
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 0; i < count; ++i) {
            shared.mailbox.Start();
            try {
                workers.emplace_back([&shared] { Work(shared); });
            } catch (...) {
                shared.mailbox.Finish();
                throw;
            }
        }
    } catch (...) {
        if (workers.empty()) shared.Fail(0);  // fewer threads still finish the work
    }
    for (;;) {
        Mailbox::Batch batch = shared.mailbox.Take();
        for (const std::string& path : batch.paths) {
            if (receiver != nullptr) receiver->FileExtracted(path.c_str());
        }
        for (const WrittenEntry& entry : batch.entries) {
            if (receiver != nullptr) receiver->EntryWritten(entry);
        }
        if (pacer.Add(batch.bytes) && receiver != nullptr) {
            receiver->SetCompleted(&pacer.Done());
            pacer.Reported();
        }
        if (batch.finished) break;
    }
    for (std::thread& worker : workers) worker.join();
}

// Every reader's links, in archive order, judged against each other and made on this thread.
bool MakeLinksTogether(Shared& shared, CQm7zOpenCallBack& ui) {
    std::sort(shared.links.begin(), shared.links.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    CQm7zEctractCallback callback(shared.outputFolder, ui.Receiver());
    for (auto& [from, met] : shared.links) callback.AddLinks(std::move(met));
    shared.links.clear();
    if (callback.MakeLinks() == CallResult::kOk) return true;
    ReportEntryFailure(callback, ui, "the link cannot be made");
    return false;
}

}  // namespace

std::optional<OperationStatus> ExtractBlocksInParallel(const std::string& archivePath, const std::string& outputFolder,
                                                       std::uint64_t total, const BlockLayout& layout,
                                                       CQm7zOpenCallBack& ui) {
    const unsigned threads = std::min(std::thread::hardware_concurrency(), kMaxThreads);
    if (threads < 2) return std::nullopt;
    const std::vector<BlockTask> tasks = PlanBlockTasks(layout, threads * kTasksPerThread);
    if (tasks.empty()) return std::nullopt;

    Shared shared(archivePath, outputFolder, layout, tasks, total);
    ProgressPacer pacer(total);
    bool ok = ExtractEntriesWithoutData(shared, pacer, ui);
    if (ok) {
        RunWorkers(shared, static_cast<unsigned>(std::min<std::size_t>(threads, tasks.size())), pacer, ui.Receiver());
        ok = !shared.Failed();
        if (!ok) ui.RecordFailure(shared.failure);
    }
    if (ok) ok = MakeLinksTogether(shared, ui);
    // The last count is always reported; after a success it is the total.
    if (pacer.Pending() && ui.Receiver() != nullptr) {
        ui.Receiver()->SetCompleted(&pacer.Done());
        pacer.Reported();
    }
    return ok ? OperationStatus::kOk : OperationStatus::kFailed;
}

}  // namespace extract
