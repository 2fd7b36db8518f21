// The install manifest, and checking and removing an install with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "platform/ini_file.h"
#include "tests/support/child_process.h"
#include "tests/e2e_headless/install_fixture.h"

namespace e2e {
namespace {

using std::chrono::seconds;

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

// The manifest's lines by kind, each as its tab-separated fields (read the way a tool would).
std::multimap<std::string, std::vector<std::string>> ManifestLines(const fs::path& install) {
    std::multimap<std::string, std::vector<std::string>> lines;
    std::stringstream in(testsupport::ReadFile(install / "tmp_download/install_manifest.txt"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "morvane-manifest 1");
    while (std::getline(in, line)) {
        std::vector<std::string> fields = Split(line);
        lines.emplace(fields.at(0), fields);
    }
    return lines;
}

class Manifest : public InstallFixture {
protected:
    // FileDigest as the publisher's tool computes it, by reading the file.
    std::string PublisherDigest(const fs::path& file) {
        std::string digest = RunPublisher({"digest", file.string()});
        return digest.substr(0, digest.find('\n'));
    }
    std::string RunPublisher(const std::vector<std::string>& args) {
        fs::path out = dir_.path() / "publisher.out";
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> command{(testsupport::BuildDir() / "bin/morvane-publisher").string()};
        command.insert(command.end(), args.begin(), args.end());
        pid_t pid = testsupport::StartChild(command, -1, fd);
        ::close(fd);
        EXPECT_EQ(testsupport::WaitChild(pid, std::chrono::seconds(30)), 0);
        return testsupport::ReadFile(out);
    }
    void Install() {
        StartHosts(DemoSite());
        RunResult run = RunInstaller(install_.string(), seconds(120));
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    std::string GameFile(int index) {
        auto files = GameFiles();
        files.erase("played.txt");
        auto it = files.begin();
        std::advance(it, index);
        return it->first;
    }
    static void FlipByte(const fs::path& file, std::size_t at) {
        std::string bytes = testsupport::ReadFile(file);
        ASSERT_LT(at, bytes.size());
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        testsupport::WriteFile(file, bytes);
    }
};

TEST_F(Manifest, ListsEveryExtractedFileWithItsSizeAndDigestAndThePackages) {
    const std::time_t before = std::time(nullptr);
    ASSERT_NO_FATAL_FAILURE(Install());
    const std::time_t after = std::time(nullptr);
    auto lines = ManifestLines(install_);

    std::map<std::string, std::vector<std::string>> files;
    for (auto [it, end] = lines.equal_range("file"); it != end; ++it) {
        ASSERT_EQ(it->second.size(), 6u);
        files[it->second[5]] = it->second;
    }
    std::map<std::string, std::string> game = GameFiles();
    game.erase("played.txt");  // written by the game when it runs, not by the install
    ASSERT_EQ(files.size(), game.size());
    for (const auto& [path, bytes] : game) {
        ASSERT_TRUE(files.count(path)) << path;
        const std::vector<std::string>& f = files[path];
        EXPECT_EQ(f[1], std::to_string(bytes.size())) << path;
        EXPECT_EQ(f[4], PublisherDigest(install_ / path)) << path;
        // The mode and the time are what the file has on disk.
        struct stat st {};
        ASSERT_EQ(::stat((install_ / path).c_str(), &st), 0);
        EXPECT_EQ(std::stoul(f[2], nullptr, 8), st.st_mode & 07777u) << path;
        EXPECT_EQ(f[3].substr(0, f[3].find('.')), std::to_string(st.st_mtim.tv_sec)) << path;
    }
    // Every folder of the game is listed.
    std::set<std::string> folders;
    for (auto [it, end] = lines.equal_range("folder"); it != end; ++it) folders.insert(it->second.at(3));
    for (const auto& [path, bytes] : game) {
        for (fs::path p = fs::path(path).parent_path(); !p.empty(); p = p.parent_path()) {
            EXPECT_TRUE(folders.count(p.string())) << p;
        }
    }

    std::map<std::string, std::vector<std::string>> packages;
    for (auto [it, end] = lines.equal_range("package"); it != end; ++it) packages[it->second.at(3)] = it->second;
    ASSERT_EQ(packages.size(), 2u);
    for (const char* name : {"art.vpk", "data.vpk"}) {
        ASSERT_TRUE(packages.count(name)) << name;
        EXPECT_EQ(packages[name][1], PublisherDigest(DemoSite() / "2" / name));
        EXPECT_EQ(packages[name][2], std::to_string(fs::file_size(DemoSite() / "2" / name)));
    }
    ASSERT_EQ(lines.count("version"), 1u);
    EXPECT_EQ(lines.find("version")->second.at(1), "1.0.3");
    const long long installed = std::stoll(lines.find("installed")->second.at(1));
    EXPECT_GE(installed, before);
    EXPECT_LE(installed, after);
    // Written whole: no temporary file is left next to it.
    for (const auto& e : fs::directory_iterator(install_ / "tmp_download")) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

}  // namespace
}  // namespace e2e
