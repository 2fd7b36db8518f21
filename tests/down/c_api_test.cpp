// libnndown.so as a C program sees it.
#include <gtest/gtest.h>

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
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n;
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
    while (words >> word) {
        std::size_t eq = word.find('=');
        if (eq != std::string::npos) {
            fields[word.substr(0, eq)] = std::atoll(word.c_str() + eq + 1);
        }
    }
    return fields;
}

TEST(CApi, TheLibraryExportsOnlyTheEntryPoints) {
    const fs::path lib = testsupport::BuildDir() / "lib/libnndown.so";
    ASSERT_TRUE(fs::exists(lib));
    int status = 0;
    std::string out = RunCommand("nm -D --defined-only " + lib.string(), &status);
    ASSERT_EQ(status, 0);
    std::set<std::string> exported;
    std::istringstream lines(out);
    std::string address, type, name;
    while (lines >> address >> type >> name) {
        if (type == "T" || type == "D" || type == "B" || type == "W" || type == "V" || type == "R") {
            exported.insert(name);
        }
    }
    EXPECT_EQ(exported, (std::set<std::string>{"NN_Down_n1", "NN_Down_nn", "NN_Stop", "New_Stop", "NN_MakeCallbackWindow",
                                               "NN_FreeCallbackWindow"}));
}

TEST(CApi, ACProgramDownloadsWithACallbackWindow) {
    testsupport::TempDir www, target;
    const std::string data = testsupport::PatternBytes(5 << 20, 11);
    testsupport::WriteFile(www / "morvane.7z", data);
    const fs::path& certs = testsupport::TestCertDir();
    downtest::NginxServer server({www.path(), certs / "server.pem", certs / "server.key", ""});
    const fs::path client = testsupport::BuildDir() / "tests/nn_down_c_client";
    const fs::path report = target / "report.txt";
    int status = 0;
    RunCommand("MORVANE_EXTRA_CA=" + testsupport::TestCaFile().string() + " " + client.string() + " " +
                   server.Url("/morvane.7z") + " " + (target / "files").string() + " >" + report.string() +
                   " 2>/dev/null",
               &status);
    const std::string line = testsupport::ReadFile(report);
    ASSERT_EQ(status, 0) << line;
    auto f = Fields(line);
    const auto size = static_cast<long long>(data.size());
    EXPECT_EQ(f["result"], 1) << line;
    EXPECT_GE(f["reports"], 2) << line;
    EXPECT_EQ(f["running"], 1) << line;
    EXPECT_EQ(f["rising"], 1) << line;
    EXPECT_LT(f["first"], f["last"]) << line;
    EXPECT_EQ(f["last"], size) << line;
    EXPECT_EQ(f["length"], size) << line;
    EXPECT_EQ(f["others"], 0) << line;
    EXPECT_EQ(testsupport::ReadFile(target / "files/morvane.7z"), data);
}

}  // namespace
