/*
 * Runs the curl program as a child process for tests and reads back what it wrote. RunCurl builds
 * a fixed command: no proxy, headers to a file, errors to a file, a default time limit, and a body
 * file unless the caller gave -o. It then waits up to 60 s and stops the child if it is still
 * running. The CurlResult methods parse the saved headers and look only at the last response, so
 * earlier responses written to the same file are ignored.
 */
#include "tests/publisher/curl_run.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace publishertest {
namespace {

bool Has(const std::vector<std::string>& args, const std::string& option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Keeps only the last response's header lines: every HTTP/ status line empties the list and starts
// it afresh, trailing CRs are trimmed, and blank lines are dropped. For a 100 Continue followed by
// a 200, only the 200 block remains.
std::vector<std::string> LastResponseLines(const std::string& headers) {
    std::vector<std::string> lines;
    std::istringstream in(headers);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) lines.clear();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

int CurlResult::Status() const {
    const auto lines = LastResponseLines(headers);
    // No response at all, for example when curl could not connect, gives 0.
    if (lines.empty()) return 0;
    std::istringstream statusLine(lines.front());
    std::string version;
    int status = 0;
    // Reads the number after the version, so "HTTP/1.1 206 Partial Content" gives 206. A malformed
    // line leaves 0.
    statusLine >> version >> status;
    return status;
}

bool CurlResult::HasHeader(const std::string& name) const {
    const std::string prefix = Lower(name) + ":";
    const auto lines = LastResponseLines(headers);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return Lower(line).rfind(prefix, 0) == 0; });
}

// The name is matched as a case-blind prefix that includes the colon, so Content-Length does not
// match Content-Length-Extra. The first match wins, and leading spaces are cut from the value
// while trailing ones are kept.
std::string CurlResult::Header(const std::string& name) const {
    const std::string prefix = Lower(name) + ":";
    for (const auto& line : LastResponseLines(headers)) {
        if (Lower(line).rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        value.erase(0, value.find_first_not_of(' '));
        return value;
    }
    return {};
}

CurlResult RunCurl(std::vector<std::string> args, const std::filesystem::path& work) {
    const auto headers = work / "curl.headers";
    const auto body = work / "curl.body";
    const auto error = work / "curl.error";
    // Removes files left by an earlier run in the same folder, so a failed run cannot be mistaken
    // for this one's output.
    for (const auto& file : {headers, body, error}) std::filesystem::remove(file);

    // When the caller passes its own -o, curl writes the body there and result.body stays empty.
    const bool ownBody = !Has(args, "-o");
    std::vector<std::string> command = {"/usr/bin/curl",  "-sS",      "--noproxy",   "*", "-D",
                                        headers.string(), "--stderr", error.string()};
    // The caller's --max-time wins; otherwise curl gets 20 s, well under the 60 s wait below.
    if (!Has(args, "--max-time")) command.insert(command.end(), {"--max-time", "20"});
    if (ownBody) command.insert(command.end(), {"-o", body.string()});
    // The caller's arguments come last, after the fixed options.
    command.insert(command.end(), args.begin(), args.end());

    CurlResult result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = testsupport::StartChild(command);
    const auto status = testsupport::WaitChild(pid, std::chrono::seconds(60));
    // No status within 60 s means the child is stopped and exitCode ends up -1.
    if (!status) testsupport::StopChild(pid, std::chrono::seconds(1));
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    result.exitCode = status.value_or(-1);
    result.headers = testsupport::ReadFile(headers);
    if (ownBody) result.body = testsupport::ReadFile(body);
    result.error = testsupport::ReadFile(error);
    return result;
}

}  // namespace publishertest
