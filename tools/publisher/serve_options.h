#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tools/publisher/fault.h"

namespace publisher {

struct ServeOptions {
    std::filesystem::path root;
    int httpsPort = 0;  // 0: any free port
    int httpPort = 0;
    std::filesystem::path certDir;  // empty: certificates made in a temporary folder
    std::string cert = "server";    // NAME.pem and NAME.key in certDir
    std::filesystem::path eventLog;
    std::vector<PathFault> faults;
    std::filesystem::path readyFile;
    bool stopAtInputEnd = false;  // stop when standard input closes (its starter went away)
};

// The arguments after "serve". False with `error` set for anything not understood.
bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions& options, std::string& error);

}  // namespace publisher
