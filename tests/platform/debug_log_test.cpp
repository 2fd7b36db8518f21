/*
 * Checks the debug log: stamped and formatted lines, cutting of long messages, raw output, writing
 * to a file with size-based rotation, and the default file path built from the environment.
 * Capture sends lines to a hook with stderr output off for its lifetime and restores both when
 * destroyed, so output lands only in its vector.
 */
#include "platform/debug_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Capture {
    std::vector<std::string> lines;
    bool toStderr;
    Capture() {
        toStderr = platform::SetDebugToStderr(false);
        platform::SetDebugHook([this](std::string_view l) { lines.emplace_back(l); });
    }
    // The hook is cleared before the stderr setting is restored, in reverse order of setup.
    ~Capture() {
        platform::SetDebugHook({});
        platform::SetDebugToStderr(toStderr);
    }
};

}  // namespace

TEST(DebugLog, PrefixesLocalTimeAndFormats) {
    Capture cap;
    platform::DebugLog("NN_nn in --> id: %d", 10);
    ASSERT_EQ(cap.lines.size(), 1u);
    const std::string& line = cap.lines[0];
    // Digits stand where the shape has zeros in its first 14 characters, and two tabs separate
    // that stamp from the formatted message.
    const std::string shape = "00-00 00:00:00\t\tNN_nn in --> id: 10";
    ASSERT_EQ(line.size(), shape.size()) << line;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '0' && i < 14) {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
        } else {
            EXPECT_EQ(line[i], shape[i]) << line;
        }
    }
}

TEST(DebugLog, MessageIsCutAt1023Characters) {
    Capture cap;
    std::string big(5000, 'x');
    platform::DebugLog("%s", big.c_str());
    ASSERT_EQ(cap.lines.size(), 1u);
    // The message starts after the two tabs, and the 5000 characters are cut to 1023.
    std::size_t tabs = cap.lines[0].find("\t\t");
    ASSERT_NE(tabs, std::string::npos);
    EXPECT_EQ(cap.lines[0].size() - tabs - 2, 1023u);
}

TEST(DebugLog, RawOutputPassesUnchanged) {
    Capture cap;
    // DebugOutput adds no stamp or tabs.
    platform::DebugOutput("qm7z----------------+1");
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(cap.lines[0], "qm7z----------------+1");
}

TEST(DebugLog, WritesNowhereUntilAskedAndThenToItsFile) {
    testsupport::TempDir dir;
    const std::string path = (dir / "state/morvane/installer.log").string();
    platform::DebugLog("before the file: %d", 1);  // no hook, no file, no stderr: dropped
    // SetDebugFile creates the missing parent folders with mode 0700 and the file with mode 0600,
    // as checked below.
    ASSERT_TRUE(platform::SetDebugFile(path));
    platform::DebugLog("NN_nn in --> id: %d", 10);
    // The format's own line feed is not doubled, so this line and the stamped one give two line
    // feeds in all.
    platform::DebugPrint("%s, %lld, %d\n", "/g/data.vpk.kv!", 4947968LL, 94);
    // An empty path closes the file, so later lines are dropped.
    ASSERT_TRUE(platform::SetDebugFile(""));
    platform::DebugLog("after the file");
    const std::string text = testsupport::ReadFile(path);
    EXPECT_EQ(text.find("before the file"), std::string::npos) << text;
    EXPECT_EQ(text.find("after the file"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\tNN_nn in --> id: 10\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n/g/data.vpk.kv!, 4947968, 94\n"), std::string::npos) << text;  // no doubled line feed
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "state/morvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DebugLog, TheFileStartsAfreshPastItsLimitKeepingOneOlderFile) {
    testsupport::TempDir dir;
    const std::string path = (dir / "installer.log").string();
    ASSERT_TRUE(platform::SetDebugFile(path, 1000));
    const std::string line(99, 'a');  // 100 bytes with its line feed
    // With a 1000-byte limit, the file is full after ten lines. The eleventh line moves it to .1
    // and starts afresh, and the twenty-first replaces .1 again.
    for (int i = 0; i < 25; ++i) platform::DebugOutput(line);
    ASSERT_TRUE(platform::SetDebugFile(""));
    // 25 lines: 10 + 10 rotated (the first ten are gone), 5 in the current file.
    EXPECT_EQ(fs::file_size(path), 500u);
    EXPECT_EQ(fs::file_size(path + ".1"), 1000u);
    EXPECT_FALSE(fs::exists(path + ".2"));

    // Reopened, it goes on from the size it has.
    ASSERT_TRUE(platform::SetDebugFile(path, 1000));
    // The file already holds 500 bytes, so five lines fill it to 1000 and the sixth rotates it.
    // That leaves 100 bytes in the file and the earlier 1000 in .1.
    for (int i = 0; i < 6; ++i) platform::DebugOutput(line);
    ASSERT_TRUE(platform::SetDebugFile(""));
    EXPECT_EQ(fs::file_size(path), 100u);
    EXPECT_EQ(fs::file_size(path + ".1"), 1000u);
}

TEST(DebugLog, DefaultFileFollowsTheStateFolder) {
    struct Env {
        const char* state;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/x/state", "/home/p", "/x/state/morvane/installer.log"},
        {"/x/state/", "/home/p", "/x/state/morvane/installer.log"},
        {"relative", "/home/p", "/home/p/.local/state/morvane/installer.log"},
        {nullptr, "/home/p", "/home/p/.local/state/morvane/installer.log"},
        {nullptr, nullptr, ""},
    };
    // A value of \x01 marks an unset variable, so both variables can be put back as found after
    // the loop.
    const std::string savedState = getenv("XDG_STATE_HOME") ? getenv("XDG_STATE_HOME") : "\x01";
    const std::string savedHome = getenv("HOME") ? getenv("HOME") : "\x01";
    // XDG_STATE_HOME is used only when absolute, with a trailing slash dropped. Otherwise the path
    // falls under HOME/.local/state, and with neither variable set it is empty.
    for (const Env& c : cases) {
        c.state ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(platform::DefaultDebugFilePath(), c.expected) << (c.state ? c.state : "(unset)");
    }
    savedState == "\x01" ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    savedHome == "\x01" ? unsetenv("HOME") : setenv("HOME", savedHome.c_str(), 1);
}
