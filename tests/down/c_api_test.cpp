// libnndown.so as a C program sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/down/nginx_server.h"
#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Output of a command, read whole; `status` gets its exit status.
std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    // popen runs the string through the shell, so callers can put redirections and environment
    // assignments in it; only the command's standard output comes back through the pipe.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    // fread returns 0 at end of stream or on error, which ends the loop; appending exactly n bytes
    // keeps any zero bytes in the output.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    *status = pclose(pipe);
    return out;
}

// The "name=value" fields of the client's report line.
std::map<std::string, long long> Fields(const std::string& line) {
    std::map<std::string, long long> fields;
    std::istringstream words(line);
    std::string word;
    // Words are split on whitespace, words without '=' are ignored and a repeated name keeps its
    // last value; for example "result=1 x first=10" gives result 1 and first 10.
    while (words >> word) {
        std::size_t eq = word.find('=');
        if (eq != std::string::npos) {
            // atoll yields 0 for text that is not a number, so a malformed value reads as 0, just
            // as a name missing from the map does when a test looks it up with operator[].
            fields[word.substr(0, eq)] = std::atoll(word.c_str() + eq + 1);
        }
    }
    return fields;
}

TEST(CApi, TheLibraryExportsOnlyTheEntryPoints) {
    const fs::path lib = testsupport::BuildDir() / "lib/libnndown.so";
    ASSERT_TRUE(fs::exists(lib));
    int status = 0;
    // nm -D lists the dynamic symbol table, and --defined-only drops the symbols the library
    // imports, leaving what a C program could link against.
    std::string out = RunCommand("nm -D --defined-only " + lib.string(), &status);
    ASSERT_EQ(status, 0);
    std::set<std::string> exported;
    std::istringstream lines(out);
    std::string address, type, name;
    // Each defined symbol prints as address, type letter and name; reading three words at a time
    // stops at the first line that does not fit that shape.
    while (lines >> address >> type >> name) {
        // Upper-case letters mark global symbols (text, data, bss, weak and read-only); lower-case
        // local symbols are left out because a linking program cannot see them.
        if (type == "T" || type == "D" || type == "B" || type == "W" || type == "V" || type == "R") {
            exported.insert(name);
        }
    }
    // The sets must be equal, so any extra exported symbol fails the test just as a missing entry
    // point does.
    EXPECT_EQ(exported, (std::set<std::string>{"NN_Down_n1", "NN_Down_nn", "NN_Stop", "New_Stop",
                                               "NN_MakeCallbackWindow", "NN_FreeCallbackWindow", "NN_SetDebugCallback",
                                               "NN_SetDebugFile", "NN_SetMaxRate", "NN_MaxRate"}));
}

// One run of the C client: what it wrote on each stream and its exit status.
struct ClientRun {
    std::string out;
    std::string err;
    int status = -1;
};

ClientRun RunClient(const std::string& options, const std::string& url, const fs::path& folder,
                    const fs::path& scratch) {
    const fs::path client = testsupport::BuildDir() / "tests/nn_down_c_client";
    ClientRun run;
    // The CA variable precedes the client on the same shell line and so is set for that process
    // only; both streams go to files so stdout and stderr stay apart, and the pipe's own output is
    // empty.
    RunCommand("MORVANE_EXTRA_CA=" + testsupport::TestCaFile().string() + " " + client.string() + " " + options + " " +
                   url + " " + folder.string() + " >" + (scratch / "out.txt").string() + " 2>" +
                   (scratch / "err.txt").string(),
               &run.status);
    run.out = testsupport::ReadFile(scratch / "out.txt");
    run.err = testsupport::ReadFile(scratch / "err.txt");
    return run;
}

TEST(CApi, ACProgramDownloadsWithACallbackWindow) {
    testsupport::TempDir www, target;
    // 5 << 20 is 5242880 bytes, large enough for the callback window to receive more than one
    // progress report.
    const std::string data = testsupport::PatternBytes(5 << 20, 11);
    testsupport::WriteFile(www / "morvane.7z", data);
    const fs::path& certs = testsupport::TestCertDir();
    downtest::NginxServer server({www.path(), certs / "server.pem", certs / "server.key", ""});
    ClientRun run = RunClient("", server.Url("/morvane.7z"), target / "files", target.path());
    const std::string& line = run.out;
    // The status is the raw pclose value, so a signal fails this check just as a non-zero exit
    // code does.
    ASSERT_EQ(run.status, 0) << line << run.err;
    // The library writes nothing of its own on the caller's streams: only the client's line.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(line.rfind("result=", 0), 0u) << line;
    EXPECT_EQ(run.err, "");
    auto f = Fields(line);
    const auto size = static_cast<long long>(data.size());
    EXPECT_EQ(f["result"], 1) << line;
    EXPECT_GE(f["reports"], 2) << line;
    EXPECT_EQ(f["running"], 1) << line;
    EXPECT_EQ(f["rising"], 1) << line;
    // The first reported position must be below the last one, and the last must equal the full
    // file size, so the progress actually rose during the transfer.
    EXPECT_LT(f["first"], f["last"]) << line;
    EXPECT_EQ(f["last"], size) << line;
    EXPECT_EQ(f["length"], size) << line;
    EXPECT_EQ(f["others"], 0) << line;
    // The file must land under the given folder with its name taken from the URL, byte for byte
    // equal to what the server holds.
    EXPECT_EQ(testsupport::ReadFile(target / "files/morvane.7z"), data);
}

// Asked for, the debug lines reach the caller's callback and file; the streams stay the client's.
TEST(CApi, DebugLinesReachTheCallerOnlyWhenItAsks) {
    testsupport::TempDir www, target;
    // 1 << 20 is 1048576, the size that appears in the expected log line below.
    const std::string data = testsupport::PatternBytes(1 << 20, 5);
    testsupport::WriteFile(www / "morvane.7z", data);
    const fs::path& certs = testsupport::TestCertDir();
    downtest::NginxServer server({www.path(), certs / "server.pem", certs / "server.key", ""});
    const fs::path log = target / "logs/nndown.log";
    fs::create_directories(log.parent_path());
    ClientRun run = RunClient("--debug-callback --debug-file " + log.string(), server.Url("/morvane.7z"),
                              target / "files", target.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_EQ(run.err, "");
    auto f = Fields(run.out);
    EXPECT_GE(f["debug"], 3) << run.out;  // entry, a percentage, exit at least
    EXPECT_EQ(f["entry"], 1) << run.out;
    EXPECT_EQ(f["percent100"], 1) << run.out;
    const std::string text = testsupport::ReadFile(log);
    // The log file must hold the tab-prefixed entry line with the id 77, a line ending in the file
    // size and 100, and the exit line with exit code 1.
    EXPECT_NE(text.find("\t\tNN_nn in --> id: 77\n"), std::string::npos) << text;
    EXPECT_NE(text.find("morvane.7z.kv!, 1048576, 100\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\tNN_nn out <-- id: 77, exit: 1\n"), std::string::npos) << text;

    // A failing call is silent too: its complaints go nowhere unless asked for.
    ClientRun failing = RunClient("", server.Url("/missing.7z"), target / "files", target.path());
    EXPECT_NE(failing.status, 0);
    // Even when the download fails, the client prints exactly its one report line and stderr stays
    // empty.
    EXPECT_EQ(std::count(failing.out.begin(), failing.out.end(), '\n'), 1) << failing.out;
    EXPECT_EQ(failing.err, "");
}

}  // namespace
