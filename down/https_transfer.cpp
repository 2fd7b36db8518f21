#include "down/https_transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "down/curl_handle.h"
#include "down/file_restarts.h"
#include "down/https_query.h"
#include "down/rate_cap.h"
#include "down/stop_flag.h"
#include "platform/debug_log.h"
#include "platform/message_target.h"
#include "platform/tick.h"

namespace down {
namespace {

constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 10;
constexpr long kReceiveBuffer = 256 * 1024;
constexpr long kSmallestReceiveBuffer = 16 * 1024;
constexpr std::size_t kStreamBuffer = 16 * 1024;
constexpr std::uint32_t kSpeedSampleMs = 2000;
constexpr std::uint32_t kReportEveryMs = 250;

bool MustEnd(const TransferJob& t) {
    return StopRaised(t.job.stopFlag) || StopRaised(t.runAbort);
}

// Closes the job's stream; what stdio still held and could not write is a failed write.
void CloseStream(TransferJob& t) {
    FileJob& job = t.job;
    if (job.stream != nullptr) {
        if (std::fclose(job.stream) != 0 && t.writeErrno == 0) {
            t.writeErrno = errno;
        }
        job.stream = nullptr;
    }
}

// Starts the temporary file over: what it holds cannot be continued.
bool Discard(TransferJob& t) {
    CloseStream(t);
    CountFileRestart();
    if (::ftruncate(t.file.Get(), 0) != 0) {
        return false;
    }
    t.job.resumeOffset = 0;
    t.job.bytesDone = 0;
    return true;
}

// Under a cap, blocks of at most an eighth of a second of it, so that each wait in the write
// callback stays short; curl's own per-transfer limit cannot share one budget between transfers.
long ReceiveBuffer(std::int64_t maxRate) {
    if (maxRate <= 0) return kReceiveBuffer;
    return static_cast<long>(std::clamp<std::int64_t>(maxRate / 8, kSmallestReceiveBuffer, kReceiveBuffer));
}

// Tells the window of `current` bytes when they or the speed changed; false when there was
// nothing to fetch.
bool TellProgress(TransferJob* t, std::int64_t current) {
    FileJob& job = t->job;
    const std::int64_t remote = static_cast<std::int64_t>(job.remoteLength);
    if (current > remote) {
        return true;
    }
    job.bytesDone = current;
    bool sampled = false;
    const std::uint32_t now = platform::TickCount();
    if (now - job.speedTick > kSpeedSampleMs) {
        job.speed = static_cast<double>(current - job.bytesAtSpeedTick) / static_cast<double>(now - job.speedTick);
        job.bytesAtSpeedTick = current;
        job.speedTick = now;
        sampled = true;
    }
    if (current != job.lastReportedBytes || sampled) {
        job.lastReportedBytes = current;
        const auto percent = static_cast<std::int32_t>(remote > 0 ? current * 100 / remote : 100);
        if (percent != job.lastPercent) {
            platform::DebugPrint("%s, %lld, %d\n", job.tempPath, static_cast<long long>(current), percent);
            job.lastPercent = percent;
        }
        t->reportTick = now;
        platform::SendTo(static_cast<platform::WindowHandle>(job.window), WM_DOWN_PROGRESS,
                         reinterpret_cast<std::uintptr_t>(&job), NN_PROGRESS_RUNNING);
        if (remote == 0) {
            return false;  // nothing to fetch
        }
    }
    return true;
}

std::size_t WriteBlock(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* t = static_cast<TransferJob*>(userData);
    FileJob& job = t->job;
    const std::size_t bytes = size * count;
    // More than the server announced means the file changed under us: keep what we have.
    if (job.resumeOffset + t->written + static_cast<std::int64_t>(bytes) >
        static_cast<std::int64_t>(job.remoteLength)) {
        return 0;
    }
    // The process-wide cap: waiting here holds curl back, and with it the socket.
    if (!AwaitRateBudget(static_cast<std::int64_t>(bytes), [t] { return MustEnd(*t); })) {
        return 0;
    }
    if (job.stream == nullptr) {
        // A stream of its own over the file the run opened below the target folder.
        const int fd = ::fcntl(t->file.Get(), F_DUPFD_CLOEXEC, 0);
        job.stream = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
        if (job.stream == nullptr) {
            t->writeErrno = errno != 0 ? errno : EIO;
            if (fd >= 0) ::close(fd);
            return 0;
        }
        // One write per 16 KiB that curl hands over (a TLS record's worth): the default buffer
        // of one block splits each into two, and gathering them into writes of 64 KiB or more
        // cost the kernel more, not less (engine_bench: about twice the CPU at loopback speed).
        // stdio takes no size without a buffer.
        if (!t->streamBuffer) t->streamBuffer = std::make_unique_for_overwrite<char[]>(kStreamBuffer);
        std::setvbuf(job.stream, t->streamBuffer.get(), _IOFBF, kStreamBuffer);
    }
    if (std::fwrite(data, 1, bytes, job.stream) != bytes) {
        t->writeErrno = errno != 0 ? errno : EIO;
        return 0;
    }
    t->written += static_cast<std::int64_t>(bytes);
    // While the socket always has more, curl goes on writing without calling its progress
    // function (over a megabyte at a time under a cap): tell the window from here as well.
    if (platform::TickCount() - t->reportTick >= kReportEveryMs) {
        TellProgress(t, job.resumeOffset + t->written);
    }
    return bytes;
}

int ReportProgress(void* userData, curl_off_t, curl_off_t downloadedNow, curl_off_t, curl_off_t) {
    auto* t = static_cast<TransferJob*>(userData);
    if (MustEnd(*t)) {
        return 1;
    }
    return TellProgress(t, t->job.resumeOffset + static_cast<std::int64_t>(downloadedNow)) ? 0 : 1;
}

CURLcode Perform(TransferJob& t) {
    CurlHandle handle = MakeCurlHandle();
    if (!handle) {
        return CURLE_FAILED_INIT;
    }
    CURL* h = handle.get();
    t.written = 0;
    bool ok = SetSecureOptions(h, true);
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
    set(CURLOPT_URL, t.job.url);
    set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(t.job.resumeOffset));
    set(CURLOPT_WRITEFUNCTION, &WriteBlock);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &ReportProgress);
    set(CURLOPT_XFERINFODATA, &t);
    set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    set(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    // An error page is not part of the file.
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_BUFFERSIZE, ReceiveBuffer(MaxRate()));
    if (!ok) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = curl_easy_perform(h);
    CloseStream(t);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.failure = ClassifyTransfer(result, status, t.writeErrno);
    return result;
}

}  // namespace

std::int32_t FileKind(std::string_view fileName) {
    if (fileName == "morvane.7z") return 1;
    if (fileName == "art.vpk") return 2;
    if (fileName == "data.vpk") return 3;
    return 0;
}

std::int64_t TempFileLength(const TransferJob& transfer) {
    struct stat st {};
    return ::fstat(transfer.file.Get(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

void TransferFile(TransferJob* transfer) {
    TransferJob& t = *transfer;
    FileJob& job = t.job;
    if (MustEnd(t)) {
        return;
    }
    job.remoteLength = HttpsRemoteSize(job.url, job.stopFlag, true, &t.failure);
    if (job.remoteLength < 0) {
        platform::DebugPrint("%s, get remote file length error\n", job.tempPath);
        return;
    }
    // Another file than the one asked for: its bytes must never continue what another host sent.
    if (t.expectedLength >= 0 && static_cast<std::int64_t>(job.remoteLength) != t.expectedLength) {
        platform::DebugPrint("%s, the server's file has %lld bytes, %lld expected\n", job.tempPath,
                             static_cast<long long>(job.remoteLength), static_cast<long long>(t.expectedLength));
        t.failure = TransferFailure::kWrongSize;
        return;
    }
    job.resumeOffset = TempFileLength(t);
    job.bytesDone = job.resumeOffset;
    if (job.resumeOffset < 0) {
        platform::DebugPrint("%s, get local file length error\n", job.tempPath);
        return;
    }
    const auto remote = static_cast<std::int64_t>(job.remoteLength);
    if (job.resumeOffset > remote && !Discard(t)) {
        t.failure = FromWriteError(errno);
        platform::DebugPrint("%s, get local file length error\n", job.tempPath);
        return;
    }
    CURLcode result = Perform(t);
    // A server that cannot continue the partial file sends it whole instead: start over once.
    if (result == CURLE_RANGE_ERROR && job.resumeOffset > 0 && !MustEnd(t) && Discard(t)) {
        result = Perform(t);
    }
    if (result != CURLE_OK) {
        platform::DebugPrint("curl_easy_perform() failed: %s, %s\n", job.tempPath, curl_easy_strerror(result));
    }
    job.bytesDone = job.resumeOffset + t.written;
    if (job.bytesDone == remote && TempFileLength(t) == remote) {
        job.status = 0;
        t.failure = TransferFailure::kNone;
    } else if (t.failure == TransferFailure::kNone) {
        t.failure = TransferFailure::kDamaged;  // the answer ended, but not at the announced length
    }
}

}  // namespace down
