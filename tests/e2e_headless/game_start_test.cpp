// A game that cannot start on this machine ends the run with a plain message: no desktop entry,
// no Play report, no "The game was started.".
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "tests/e2e_headless/install_fixture.h"
#include "tests/support/child_process.h"

namespace e2e {
namespace {

using std::chrono::seconds;

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The system's 7z with `args`, to its end; true when it exits with 0.
bool Run7z(const std::vector<std::string>& args) {
    std::vector<std::string> all{"/usr/bin/7z"};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = testsupport::StartChild(all);
    const std::optional<int> status = testsupport::WaitChild(pid, seconds(60));
    if (!status) testsupport::StopChild(pid, seconds(2));
    return status == 0;
}

// The runner with standard output and standard error in two files, PATH set to `path`.
int RunSplit(const fs::path& installTo, const fs::path& out, const fs::path& err, const std::string& path) {
    const std::string program = Quoted((testsupport::BuildDir() / "bin/morvane-headless").string());
    const pid_t pid = testsupport::StartChild({"/bin/sh", "-c",
                                               "PATH=" + Quoted(path) + " exec " + program + " --install-to " +
                                                   Quoted(installTo.string()) + " >" + Quoted(out.string()) + " 2>" +
                                                   Quoted(err.string()) + " </dev/null"});
    const std::optional<int> status = testsupport::WaitChild(pid, seconds(90));
    if (!status) testsupport::StopChild(pid, seconds(5));
    return status.value_or(-2);
}

using GameStart = InstallFixture;

TEST_F(GameStart, AGameThatCannotStartHereEndsWithItsReasonAndNoFinish) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> edits;  // 7z commands on a copy of the demo archive
        std::string said;
    };
    const fs::path make = dir_.path() / "make";
    fs::create_directories(make);
    // "MZ": a Windows program, on a machine whose PATH has no wine.
    testsupport::WriteFile(make / "play.exe", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(120, '\0'));
    const std::string archive = (make / "game.7z").string();
    const std::vector<Case> cases{
        {"a Windows game without wine",
         {{"a", "-bd", "-y", archive, (make / "play.exe").string()}},
         "is a Windows program and wine is not installed"},
        {"an archive without play.exe", {{"d", "-bd", "-y", archive, "play.exe"}}, "is missing"},
    };
    const fs::path noWine = dir_.path() / "bin";  // a PATH with nothing on it
    fs::create_directories(noWine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path site = dir_.path() / "site";
        fs::remove_all(site);
        CopySite(DemoSite(), site);
        fs::copy_file(DemoSite() / "en_my/1/morvane.7z", archive, fs::copy_options::overwrite_existing);
        for (const auto& edit : c.edits) ASSERT_TRUE(Run7z(edit));
        ServeListedArchive(site, testsupport::ReadFile(archive));
        fs::remove_all(install_);
        fs::remove(events_);
        StartHosts(site);

        const fs::path out = dir_.path() / "out.txt", err = dir_.path() / "err.txt";
        const int status = RunSplit(install_, out, err, noWine.string());
        const std::string output = testsupport::ReadFile(out), errors = testsupport::ReadFile(err);
        EXPECT_EQ(status, 3) << output << errors;
        const std::string message = "The game cannot be started: " + (install_ / "play.exe").string() + " " + c.said;
        EXPECT_NE(errors.find(message), std::string::npos) << "stderr:\n" << errors << "stdout:\n" << output;
        EXPECT_EQ(output.find("The game was started"), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(home_ / "Desktop/Orvandel Online.desktop"));
        EXPECT_FALSE(fs::exists(home_ / ".local/share/applications/Orvandel Online.desktop"));
        const std::vector<std::string> events = EventIds();
        for (const char* stage : {"Play", "Ready2Play"}) {
            EXPECT_EQ(std::count(events.begin(), events.end(), stage), 0) << stage;
        }
        EXPECT_FALSE(fs::exists(install_ / "played.txt"));
        // Nothing was written for a finish: the archive stays for the next try.
        EXPECT_TRUE(fs::exists(install_ / "tmp_download/morvane.7z"));
        hosts_.clear();
    }
}

}  // namespace
}  // namespace e2e
