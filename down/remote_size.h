#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace down {

// The length of the file behind every URL of `urls` ("\r\n"-separated), added up, asked of
// each server by the URL's scheme; -1 when any query fails, a scheme is unknown ("JudgeProtocol
// null\n" is logged) or the engine is not ready. The stop flag ends a query early.
std::int64_t RemoteSize(std::string_view urls, const std::int32_t* stopFlag);

// The length of the file behind one "ftp://" URL ("SIZE"), -1 when it cannot be had.
std::int64_t FtpRemoteSize(const std::string& url, const std::int32_t* stopFlag);

}  // namespace down
