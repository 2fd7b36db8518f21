/*
 * Holds the input check that both downloader kinds share. StartRun refuses a busy downloader, null
 * inputs, an empty or over-long folder, a folder JudgeDir rejects and a URL list without any CRLF,
 * logging each reason; only on success does it hand back the folder with a trailing slash.
 */
#include "down/down_base.h"

#include <cstring>

#include "down/down_log.h"
#include "down/judge_dir.h"

namespace down {
namespace {

// The limit applies before the slash is added, so a returned folder can be 260 characters long.
constexpr std::size_t kMaxFolder = 259;

}  // namespace

CDownBase::CDownBase(std::int32_t kind, std::int32_t id) : type(kind), taskId(id) {}

CDownBase::~CDownBase() = default;

bool CDownBase::StartRun(const char* urls, const char* folder, std::string* folderOut) {
    if (busy != 0) {
        DownLog("Init error\n");
        return false;
    }
    if (urls == nullptr || folder == nullptr) {
        DownLog("input null\n");
        return false;
    }
    if (folder[0] == '\0') {
        DownLog("input szPath error\n");
        return false;
    }
    std::size_t length = std::strlen(folder);
    if (length > kMaxFolder) {
        DownLog("input szPath too long\n");
        return false;
    }
    std::string target(folder, length);
    if (target.back() != '/') {
        target += '/';
    }
    if (!JudgeDir(target)) {
        DownLog("JudgeDir error\n");
        return false;
    }
    if (std::strstr(urls, "\r\n") == nullptr) {
        DownLog("no find \\r\\n\n");
        return false;
    }
    *folderOut = std::move(target);
    return true;
}

}  // namespace down
