// The FTP part transfer and size query: log in, binary mode, passive data, "REST" + "RETR".
#include "down/down_log.h"
#include "down/net/ftp_session.h"
#include "down/net/ftp_url.h"
#include "down/net/socket_wait.h"
#include "down/part_transfer.h"
#include "down/remote_size.h"

namespace down {
namespace {

constexpr int kPartSeconds = 8;
constexpr int kPartAttempts = 3;
// A size query gets a much longer timeout than a part transfer, 100 against 8, with three attempts
// each.
constexpr int kSizeSeconds = 100;
constexpr int kSizeAttempts = 3;

}  // namespace

std::int64_t FtpRemoteSize(const std::string& url, const std::int32_t* stopFlag) {
    std::string host, path, user, password;
    int port = 0;
    // SplitUrl reports success with 0, unlike SplitHttpUrl's 1.
    if (net::SplitUrl(url, &host, &port, &path, &user, &password) != 0) {
        DownLog("SplitUrl error\n");
        return -1;
    }
    // No part stop flag is given here, so only the task's stop flag can end the query.
    net::FtpSession session(stopFlag, nullptr, kSizeSeconds);
    bool connected = false;
    if (!session.Open(host, port, user, password, kSizeAttempts, &connected)) {
        // connected tells a reached server that refused a command apart from one never reached.
        DownLog(connected ? "ftp cmd fail" : "Ftp ConnWithTime error\n");
        return -1;
    }
    const std::int64_t size = session.Size(path);
    if (size < 0) DownLog("ftp cmd fail");
    return size;
}

int FtpPartTransfer(DownPart* part) {
    // A part that should not run returns its mark unchanged, which is 0 when it is complete.
    if (!PartShouldRun(part)) return part->activeMark;
    net::FtpSession session(part->taskStop, part->partStop, kPartSeconds);
    bool connected = false;
    if (!session.Open(part->host, part->port, part->ftpUser, part->ftpPassword, kPartAttempts, &connected)) {
        DownLog(connected ? "ftp cmd fail" : "conn fail");
        return FinishAttempt(part);
    }
    // Resumes at the first missing byte: start 1000 with 300 done asks for offset 1300.
    platform::UniqueFd data = session.Retrieve(part->path, part->start + part->done.load());
    if (!data) {
        DownLog("ftp cmd fail");
        return FinishAttempt(part);
    }
    ReceiveRange(part, data.Get());
    data.Reset();
    return FinishAttempt(part);
}

}  // namespace down
