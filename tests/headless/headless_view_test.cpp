#include "app/headless/headless_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The runner's boxes are answered on its loop, as a window's click would be: never inside the
// call that opens them, a question with No (nobody is there to say yes), in the order opened.
TEST(HeadlessView, BoxesAreAnsweredOnTheLoopInTheOrderOpened) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        app::HeadlessView view({false, false, fds[1]});
        std::vector<std::string> answers;
        auto record = [&](const char* which) {
            return [&answers, which](workflow::MessageAnswer a) {
                answers.push_back(std::string(which) + (a == workflow::MessageAnswer::kNo    ? " no"
                                                        : a == workflow::MessageAnswer::kYes ? " yes"
                                                                                             : " ok"));
            };
        };
        view.OpenBox({"Quit now?", "tips", workflow::MessageButtons::kYesNo, true}, record("question"));
        view.OpenBox({"Something ended.", "tips", workflow::MessageButtons::kOk}, record("notice"));
        view.OpenBox({"read space fail-5", "result", workflow::MessageButtons::kOk}, nullptr);
        EXPECT_TRUE(answers.empty()) << "nothing answered inside OpenBox";
        EXPECT_EQ(view.lastMessage(), "read space fail-5");
        for (int i = 0; i < 10 && answers.size() < 2; ++i) view.loop().Pump(10);
        EXPECT_EQ(answers, (std::vector<std::string>{"question no", "notice ok"}));
    }
    ::close(fds[1]);
    std::string text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_NE(text.find("[tips] Quit now?\n(no)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[result] read space fail-5"), std::string::npos) << text;
}

}  // namespace
