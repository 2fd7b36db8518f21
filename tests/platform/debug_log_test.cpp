#include "platform/debug_log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

struct Capture {
    std::vector<std::string> lines;
    Capture() {
        platform::SetDebugToStderr(false);
        platform::SetDebugHook([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~Capture() {
        platform::SetDebugHook({});
        platform::SetDebugToStderr(true);
    }
};

}  // namespace

TEST(DebugLog, PrefixesLocalTimeAndFormats) {
    Capture cap;
    platform::DebugLog("NN_nn in --> id: %d", 10);
    ASSERT_EQ(cap.lines.size(), 1u);
    const std::string& line = cap.lines[0];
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
    std::size_t tabs = cap.lines[0].find("\t\t");
    ASSERT_NE(tabs, std::string::npos);
    EXPECT_EQ(cap.lines[0].size() - tabs - 2, 1023u);
}

TEST(DebugLog, RawOutputPassesUnchanged) {
    Capture cap;
    platform::DebugOutput("qm7z----------------+1");
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(cap.lines[0], "qm7z----------------+1");
}
