/*
 * Writes and reads the ".dat" segment log that lets a multi-source download resume. It is
 * little-endian: a size field, a part count, then one record per part. createlog and loadlog open
 * it exclusively and share the one descriptor among all parts. UpdateRecord rewrites a single
 * record in place at its stored offset, while RewriteSegmentLog rewrites the whole file. Every
 * file access holds Engine().segmentLogLock.
 */
#include "down/segment_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "down/down_log.h"
#include "down/engine_state.h"
#include "down/exclusive_open.h"
#include "platform/write_all.h"

namespace down {
namespace {

// The size field plus the part count.
constexpr std::uint32_t kHeaderBytes = 8;
// Five 32-bit fields, three 64-bit fields, four text NULs and two more 32-bit fields: 20 + 24 + 4
// + 8 = 56.
constexpr std::uint32_t kFixedRecordBytes = 56;
// Texts must fit the buffers the designed record had (with their NUL).
constexpr std::size_t kMaxHostOrPath = 1023;
constexpr std::size_t kMaxUserOrPassword = 259;
// Far above any real log; stops a hostile size field from asking for gigabytes.
constexpr std::uint32_t kMaxLogBytes = 64u << 20;

// Always little-endian, whatever the host's byte order.
void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void Put64(std::string& out, std::int64_t value) {
    const auto v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void PutText(std::string& out, const std::string& text) {
    out.append(text.c_str());  // up to its first NUL: the record holds C texts
    out.push_back('\0');
}

// Reads fields from a byte range and remembers whether it ever ran short.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::size_t Position() const { return pos_; }
    bool Ok() const { return ok_; }

    std::uint64_t Unsigned(int width) {
        // pos_ never passes the size, so this subtraction cannot underflow.
        if (!ok_ || bytes_.size() - pos_ < static_cast<std::size_t>(width)) return Fail();
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i) v |= std::uint64_t{static_cast<unsigned char>(bytes_[pos_ + i])} << (8 * i);
        pos_ += width;
        return v;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(Unsigned(4)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
    std::int64_t I64() { return static_cast<std::int64_t>(Unsigned(8)); }

    std::string Text(std::size_t limit) {
        if (!ok_) return {};
        const std::size_t end = bytes_.find('\0', pos_);
        // With a limit of 1023, a 1024-character text fails; a text with no NUL fails as well.
        if (end == std::string_view::npos || end - pos_ > limit) {
            Fail();
            return {};
        }
        std::string text(bytes_.substr(pos_, end - pos_));
        pos_ = end + 1;
        return text;
    }

private:
    // After one failure, every later read returns 0 or empty, so callers can check Ok once at the
    // end.
    std::uint64_t Fail() {
        ok_ = false;
        return 0;
    }
    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

bool ReadAll(int fd, std::string* out) {
    struct stat info {};
    // A file under 4 bytes cannot hold the size field; one over 64 MiB is refused.
    if (fstat(fd, &info) != 0 || info.st_size < 4 || info.st_size > static_cast<off_t>(kMaxLogBytes)) return false;
    out->resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < out->size()) {
        const ssize_t n = pread(fd, out->data() + got, out->size() - got, static_cast<off_t>(got));
        // A read that returns 0 before the end, such as a file that shrank, fails the whole read.
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string SegmentLogPath(const std::string& targetPath) {
    return targetPath + ".dat";
}

std::string SerialiseRecord(const DownPart& part, std::uint32_t offset) {
    std::string out;
    // The mark follows the bytes: a record never calls a part complete that is not.
    const std::int64_t done = part.done.load();
    // The mark is 0 when complete and -1 otherwise.
    Put32(out, static_cast<std::uint32_t>(done >= part.length ? 0 : -1));
    Put32(out, static_cast<std::uint32_t>(part.sourceType));
    Put32(out, static_cast<std::uint32_t>(part.taskSequence));
    Put32(out, static_cast<std::uint32_t>(part.partSequence));
    Put32(out, offset);
    Put64(out, part.start);
    Put64(out, part.length);
    Put64(out, done);
    PutText(out, part.host);
    PutText(out, part.path);
    PutText(out, part.ftpUser);
    PutText(out, part.ftpPassword);
    Put32(out, static_cast<std::uint32_t>(part.port));
    Put32(out, static_cast<std::uint32_t>(part.chunkSize));
    return out;
}

std::string SerialiseLog(const PartList& parts) {
    std::string records;
    for (const auto& part : parts) {
        // The first record starts right after the 8-byte header.
        const auto offset = static_cast<std::uint32_t>(kHeaderBytes + records.size());
        const std::string record = SerialiseRecord(*part, offset);
        // UpdateRecord later relies on this offset and length to rewrite the record in place.
        part->logOffset = offset;
        part->logLength = static_cast<std::uint32_t>(record.size());
        records += record;
    }
    std::string out;
    // The size counts the bytes after itself. For one 60-byte record it is 64, in a 68-byte file.
    Put32(out, static_cast<std::uint32_t>(records.size() + 4));
    Put32(out, static_cast<std::uint32_t>(parts.size()));
    return out + records;
}

bool ParseLog(std::string_view bytes, PartList* parts) {
    Reader header(bytes);
    const std::uint32_t size = header.U32();
    if (!header.Ok() || size < 4 || size != bytes.size() - 4) return false;
    const std::uint32_t count = header.U32();
    // Every record takes at least its fixed bytes, so a count beyond that is a lie.
    if (count == 0 || count > (size - 4) / kFixedRecordBytes) return false;

    Reader in(bytes);
    // Skips the 8-byte header.
    in.Unsigned(8);
    PartList loaded;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto part = std::make_unique<DownPart>();
        const auto position = static_cast<std::uint32_t>(in.Position());
        part->activeMark = in.I32();
        part->sourceType = in.I32();
        part->taskSequence = in.I32();
        part->partSequence = in.I32();
        part->logOffset = in.U32();
        part->start = in.I64();
        part->length = in.I64();
        part->done = in.I64();
        part->host = in.Text(kMaxHostOrPath);
        part->path = in.Text(kMaxHostOrPath);
        part->ftpUser = in.Text(kMaxUserOrPassword);
        part->ftpPassword = in.Text(kMaxUserOrPassword);
        part->port = in.I32();
        part->chunkSize = in.I32();
        // Each stored offset must equal where its record really starts; otherwise the whole log is
        // rejected.
        if (!in.Ok() || part->logOffset != position) return false;
        part->logLength = static_cast<std::uint32_t>(in.Position()) - position;
        // A chunk size outside 1 to kChunkSize is replaced by kChunkSize.
        if (part->chunkSize <= 0 || part->chunkSize > DownPart::kChunkSize) part->chunkSize = DownPart::kChunkSize;
        loaded.push_back(std::move(part));
    }
    // Trailing bytes after the last record reject the log.
    if (in.Position() != bytes.size()) return false;
    *parts = std::move(loaded);
    return true;
}

bool LogFitsTarget(const PartList& parts, std::int64_t total) {
    if (parts.empty() || total <= 0) return false;
    std::int64_t next = 0;
    for (const auto& part : parts) {
        const std::int64_t done = part->done.load();
        // The parts must follow one another from 0, each within the file. For a total of 100,
        // parts (start 0, length 60) and (60, 40) fit.
        if (part->start != next || part->length <= 0 || part->length > total - part->start) return false;
        if (done < 0 || done > part->length) return false;
        // A part may finish without its mark reaching the log, never the other way round.
        if (part->activeMark == 0 && done != part->length) return false;
        next = part->start + part->length;
    }
    // The parts must cover exactly the target's length.
    return next == total;
}

bool createlog(const std::string& targetPath, PartList& parts, int count, bool* busy) {
    DownLog("createlog");
    if (busy != nullptr) *busy = false;
    // `count` must match the list's size.
    if (count < 0 || static_cast<std::size_t>(count) != parts.size()) return false;
    // Emptied only once it is ours: another run may be reading it.
    platform::UniqueFd file = OpenExclusive(SegmentLogPath(targetPath), O_RDWR | O_CREAT, busy);
    // A failed open or truncation returns false before anything is written.
    if (!file || ftruncate(file.Get(), 0) != 0) return false;
    auto shared = std::make_shared<platform::UniqueFd>(std::move(file));
    bool written;
    {
        std::lock_guard<std::mutex> hold(Engine().segmentLogLock);
        const std::string bytes = SerialiseLog(parts);
        // Every part holds the one shared descriptor, so the file stays open while any part keeps
        // it.
        for (auto& part : parts) part->logFile = shared;
        written = platform::WriteAllAt(shared->Get(), bytes, 0);
    }
    return written;
}

bool loadlog(const std::string& targetPath, PartList* parts, int* count, bool* busy) {
    DownLog("loadlog");
    platform::UniqueFd file = OpenExclusive(SegmentLogPath(targetPath), O_RDWR, busy);
    if (!file) return false;
    PartList loaded;
    bool ok;
    {
        std::lock_guard<std::mutex> hold(Engine().segmentLogLock);
        std::string bytes;
        ok = ReadAll(file.Get(), &bytes) && ParseLog(bytes, &loaded);
    }
    if (!ok) return false;
    auto shared = std::make_shared<platform::UniqueFd>(std::move(file));
    for (auto& part : loaded) part->logFile = shared;
    *count = static_cast<int>(loaded.size());
    *parts = std::move(loaded);
    return true;
}

bool UpdateRecord(DownPart& part) {
    std::lock_guard<std::mutex> hold(Engine().segmentLogLock);
    // A part without a log has nothing to update, which counts as success.
    if (!part.logFile) return true;
    const std::string record = SerialiseRecord(part, part.logOffset);
    // A record whose length changed would overwrite its neighbour, so it is refused.
    if (record.size() != part.logLength) return false;
    return platform::WriteAllAt(part.logFile->Get(), record, part.logOffset);
}

bool RewriteSegmentLog(PartList& parts) {
    std::lock_guard<std::mutex> hold(Engine().segmentLogLock);
    if (parts.empty() || !parts.front()->logFile) return true;
    const int fd = parts.front()->logFile->Get();
    const std::string bytes = SerialiseLog(parts);
    // Truncating after the write drops any leftover tail of a longer previous log.
    return platform::WriteAllAt(fd, bytes, 0) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

void CloseSegmentLog(PartList& parts) {
    std::lock_guard<std::mutex> hold(Engine().segmentLogLock);
    // The last part to let go closes it, and with it the lock.
    for (auto& part : parts) part->logFile.reset();
}

}  // namespace down
