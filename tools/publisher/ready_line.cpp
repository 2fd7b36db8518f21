/*
 * Announces the listening ports. The line goes to stdout first, flushed so a reader of the pipe
 * sees it at once.
 */
#include "tools/publisher/ready_line.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace publisher {

bool AnnounceReady(int httpsPort, int httpPort, const std::filesystem::path& readyFile, std::string& error) {
    const std::string line = "https=" + std::to_string(httpsPort) + " http=" + std::to_string(httpPort) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    if (readyFile.empty()) return true;
    // The temporary name carries the process id and is renamed over the target in one step. A
    // reader of readyFile therefore sees either no file or the whole line.
    const std::filesystem::path temp = readyFile.string() + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << line;
        if (!out.flush()) {
            error = "cannot write " + temp.string();
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, readyFile, ec);
    if (ec) {
        error = "cannot write " + readyFile.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace publisher
