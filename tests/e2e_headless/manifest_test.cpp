// The install manifest, and checking and removing an install with it.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "platform/ini_file.h"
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
        EXPECT_EQ(f[4], Digest(install_ / path)) << path;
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
        EXPECT_EQ(packages[name][1], Digest(DemoSite() / "2" / name));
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

TEST_F(Manifest, VerifyNamesWhatIsDamagedAndUninstallKeepsOnlyThePlayersFiles) {
    // Without a manifest there is nothing to check against or remove.
    fs::create_directories(dir_.path() / "empty");
    RunResult none = RunHeadless({"--verify", (dir_.path() / "empty").string()}, seconds(30));
    EXPECT_EQ(none.exitCode, 2) << none.output;
    RunResult noneGone = RunHeadless({"--uninstall", (dir_.path() / "empty").string()}, seconds(30));
    EXPECT_EQ(noneGone.exitCode, 2) << noneGone.output;
    EXPECT_TRUE(fs::exists(dir_.path() / "empty"));

    ASSERT_NO_FATAL_FAILURE(Install());
    RunResult whole = RunHeadless({"--verify", install_.string()}, seconds(60));
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_NE(whole.output.find("the game is whole."), std::string::npos) << whole.output;

    const std::string deleted = GameFile(0), flipped = GameFile(1);
    ASSERT_TRUE(fs::remove(install_ / deleted));
    FlipByte(install_ / flipped, 0);
    FlipByte(install_ / "art.vpk", fs::file_size(install_ / "art.vpk") / 2);
    RunResult damaged = RunHeadless({"--verify", install_.string()}, seconds(60));
    EXPECT_EQ(damaged.exitCode, 1) << damaged.output;
    EXPECT_NE(damaged.output.find(deleted + ": missing\n"), std::string::npos) << damaged.output;
    EXPECT_NE(damaged.output.find(flipped + ": changed content\n"), std::string::npos) << damaged.output;
    EXPECT_NE(damaged.output.find("art.vpk (package): changed content\n"), std::string::npos) << damaged.output;
    EXPECT_NE(damaged.output.find(": 3 damaged."), std::string::npos) << damaged.output;

    // A file of the player's, and an install's marks in the settings store.
    fs::create_directories(install_ / "saves");
    testsupport::WriteFile(install_ / "saves/slot1.sav", "mine");
    const fs::path registry = home_ / ".config/Brightfen/registry.ini";
    ASSERT_TRUE(platform::IniWrite(registry.string(), "Brightfen", "Other", "kept"));
    ASSERT_NE(platform::IniRead(registry.string(), "Brightfen", "ZqLoginHandle", ""), "");
    // Outside the install folder, beside it: never touched.
    testsupport::WriteFile(install_.parent_path() / "neighbour.txt", "not the game's");

    RunResult gone = RunHeadless({"--uninstall", install_.string()}, seconds(60));
    EXPECT_EQ(gone.exitCode, 0) << gone.output;
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(install_)) {
        if (!e.is_directory()) left.insert(fs::relative(e.path(), install_).string());
    }
    // played.txt is what the demo game wrote when the install started it: the game's own, kept.
    EXPECT_EQ(left, (std::set<std::string>{"played.txt", "saves/slot1.sav"}));
    EXPECT_NE(gone.output.find("Kept saves/slot1.sav"), std::string::npos) << gone.output;
    EXPECT_NE(gone.output.find("Kept played.txt"), std::string::npos) << gone.output;
    std::set<std::string> folders;
    for (const auto& e : fs::recursive_directory_iterator(install_)) {
        if (e.is_directory()) folders.insert(fs::relative(e.path(), install_).string());
    }
    EXPECT_EQ(folders, (std::set<std::string>{"saves"}));
    EXPECT_FALSE(fs::exists(home_ / "Desktop/Orvandel Online.desktop"));
    EXPECT_FALSE(fs::exists(home_ / ".local/share/applications/Orvandel Online.desktop"));
    EXPECT_FALSE(fs::exists(home_ / ".local/share/icons/hicolor/48x48/apps/orvandel-online.png"));
    EXPECT_EQ(platform::IniRead(registry.string(), "Brightfen", "ZqLoginHandle", "<none>"), "<none>");
    EXPECT_EQ(platform::IniRead(registry.string(), "Brightfen", "Morvane", "<none>"), "<none>");
    EXPECT_EQ(platform::IniRead(registry.string(), "Brightfen", "Other", ""), "kept");
    EXPECT_EQ(testsupport::ReadFile(install_.parent_path() / "neighbour.txt"), "not the game's");

    // Nothing left to check.
    RunResult after = RunHeadless({"--verify", install_.string()}, seconds(30));
    EXPECT_EQ(after.exitCode, 2) << after.output;
}

TEST_F(Manifest, RepairFetchesOnlyWhatIsDamagedAndLeavesTheRestAlone) {
    CopySite(DemoSite(), dir_.path() / "site");
    StartHosts(dir_.path() / "site");
    RunResult run = RunInstaller(install_.string(), seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::string deleted = GameFile(0), flipped = GameFile(1);
    ASSERT_TRUE(fs::remove(install_ / deleted));
    FlipByte(install_ / flipped, 0);
    FlipByte(install_ / "art.vpk", 3);
    // The other files' times, to the nanosecond.
    std::map<std::string, timespec> times;
    for (const auto& [path, bytes] : GameFiles()) {
        if (path == deleted || path == flipped) continue;
        struct stat st {};
        ASSERT_EQ(::stat((install_ / path).c_str(), &st), 0) << path;
        times[path] = st.st_mtim;
    }

    // The repair's own status file and reports follow the install's.
    ASSERT_TRUE(fs::remove(install_ / "tmp_download/downinfo.ini"));
    const std::size_t installEvents = EventIds().size();

    RunResult repair = RunHeadless({"--repair", install_.string()}, seconds(120));
    EXPECT_EQ(repair.exitCode, 0) << repair.output;
    // Its progress as an install shows it, then the result.
    EXPECT_NE(repair.output.find("Fetched "), std::string::npos) << repair.output;  // parts of the archive
    EXPECT_NE(repair.output.find("Extracted 2 files"), std::string::npos) << repair.output;
    EXPECT_NE(repair.output.find("Repaired: the game is whole."), std::string::npos) << repair.output;

    // Stages as an install reaches them: the start-up report (sent on the runner's thread) first,
    // Install before any transfer, the check and the finish last (those two may cross on the way).
    std::vector<std::string> ids = EventIds();
    ASSERT_GE(ids.size(), installEvents + 4) << repair.output;
    std::vector<std::string> stages(ids.begin() + static_cast<std::ptrdiff_t>(installEvents), ids.end());
    EXPECT_EQ(stages[0], "LaunchDler");
    EXPECT_EQ(stages[1], "Install");
    std::vector<std::string> last(stages.end() - 2, stages.end());
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last, (std::vector<std::string>{"Md5Check", "Ready2Play"}));
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "Downloaded"), 6);  // 1, 5, 10, 30, 70, 100 %
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "Decompress"), 3);  // 5, 30, 100 %
    EXPECT_EQ(stages.size(), 2u + 6u + 3u + 2u);
    // Each recorded stage has its section, written before its report.
    for (const char* section : {"Install", "Downloaded", "Decompress", "CheckStatus", "Finish"}) {
        EXPECT_EQ(Status(section, "Version"), "1.0.3") << section;
    }
    EXPECT_EQ(Status("Downloaded", "Downloaded"), "100%");
    EXPECT_EQ(Status("Finish", "MorvaneExtracted"), "100%");
    EXPECT_EQ(Status("Play", "Version"), "");  // a repair starts no game
    EXPECT_EQ(Status("Error", "Version"), "");
    ExpectGameFilesAndPackages();
    for (const auto& [path, when] : times) {
        struct stat st {};
        ASSERT_EQ(::stat((install_ / path).c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mtim.tv_sec, when.tv_sec) << path;
        EXPECT_EQ(st.st_mtim.tv_nsec, when.tv_nsec) << path;
    }
    // The install fetched each once; the repair parts of the archive (range requests) and the
    // damaged package only.
    const int archiveRequests = Requests("1/morvane.7z");
    EXPECT_GT(archiveRequests, 2);
    EXPECT_NE(primary().LastRange("/en_my/1/morvane.7z") + cdn().LastRange("/1/morvane.7z") +
                  secondary().LastRange("/en_my/1/morvane.7z"),
              "");
    EXPECT_EQ(Requests("2/art.vpk"), 2);
    EXPECT_EQ(Requests("2/data.vpk"), 1);
    EXPECT_FALSE(fs::exists(install_ / "tmp_download/morvane.7z"));
    RunResult verify = RunHeadless({"--verify", install_.string()}, seconds(60));
    EXPECT_EQ(verify.exitCode, 0) << verify.output;

    // A newer version on the hosts is an update: reported, and nothing is fetched or changed.
    ServeEverywhere(dir_.path() / "site", "version.dat", "1.0.4");
    FlipByte(install_ / flipped, 0);
    RunResult newer = RunHeadless({"--repair", install_.string()}, seconds(120));
    EXPECT_EQ(newer.exitCode, 4) << newer.output;
    EXPECT_NE(newer.output.find("version 1.0.4"), std::string::npos) << newer.output;
    // Started, then stopped without an error: nothing failed.
    std::vector<std::string> more = EventIds();
    EXPECT_EQ(std::vector<std::string>(more.begin() + static_cast<std::ptrdiff_t>(ids.size()), more.end()),
              (std::vector<std::string>{"LaunchDler", "Install"}));

    // A repair that fails records its error code as an install does.
    ServeEverywhere(dir_.path() / "site", "version.dat", "1.0.3");
    primary().SetFault("/en_my/1.0.3/checkdownloadlist.dat", "404");
    secondary().SetFault("/en_my/1.0.3/checkdownloadlist.dat", "404");
    RunResult failed = RunHeadless({"--repair", install_.string()}, seconds(120));
    EXPECT_EQ(failed.exitCode, 3) << failed.output;
    std::vector<std::string> after = EventIds();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(more.size()), after.end()),
              (std::vector<std::string>{"LaunchDler", "Install", "Error"}));
    EXPECT_EQ(Status("Error", "ErrorType"), "25");
    EXPECT_EQ(Requests("1/morvane.7z"), archiveRequests);
    EXPECT_EQ(RunHeadless({"--verify", install_.string()}, seconds(60)).exitCode, 1);
}

}  // namespace
}  // namespace e2e
