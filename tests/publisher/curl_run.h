#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace publishertest {

// What one run of the curl program did.
struct CurlResult {
    int exitCode = -1;
    std::string headers;  // every response head received, as written by -D
    std::string body;     // empty when the caller chose its own -o
    std::string error;    // curl's standard error
    std::chrono::milliseconds elapsed{};

    int Status() const;                                 // of the last response, 0 when none
    std::string Header(const std::string& name) const;  // in the last response, "" when absent
    bool HasHeader(const std::string& name) const;
};

// Runs /usr/bin/curl with `args` (no proxy, silent but showing errors, at most 20 s unless the
// args set --max-time), keeping its output in files under `work`.
CurlResult RunCurl(std::vector<std::string> args, const std::filesystem::path& work);

}  // namespace publishertest
