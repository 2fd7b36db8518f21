// The runner's status line names the workflow's overall stage: packages still downloading after
// the archive was extracted show as downloading, not as a finished extraction.
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_headless/install_fixture.h"

namespace e2e {
namespace {

using std::chrono::seconds;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

using RunnerStage = InstallFixture;

TEST_F(RunnerStage, PackagesDownloadingAfterTheExtractionShowAsDownloading) {
    StartHosts(DemoSite());
    // data.vpk (5 MiB) takes about ten seconds from every host; the archive comes at once.
    for (auto* host : {&primary(), &secondary()}) host->SetFault("/en_my/2/data.vpk", "rate=524288");
    cdn().SetFault("/2/data.vpk", "rate=524288");

    RunResult run = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    std::size_t extracted = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (StartsWith(lines[i], "Extracted ")) extracted = i;
    }
    ASSERT_LT(extracted, lines.size()) << run.output;
    // After the extraction: never "Extracting" again, and while data.vpk still comes, the install's
    // percentage short of 100 (the last line may reach 100 once every byte is in).
    int downloadingShort = 0;
    for (std::size_t i = extracted + 1; i < lines.size(); ++i) {
        EXPECT_FALSE(StartsWith(lines[i], "Extracting")) << "line " << i << ": " << lines[i];
        if (StartsWith(lines[i], "Downloading ") && lines[i].find("100%") == std::string::npos) ++downloadingShort;
    }
    EXPECT_GE(downloadingShort, 1) << run.output;
}

}  // namespace
}  // namespace e2e
