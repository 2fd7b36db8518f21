// The errno texts the failure messages carry, from several threads at once.
#include "platform/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ErrnoText, EachThreadGetsTheTextOfItsOwnError) {
    const struct {
        int error;
        const char* text;
    } rows[] = {
        {ENOSPC, "No space left on device"},
        {EACCES, "Permission denied"},
        {ENOEXEC, "Exec format error"},
        {EROFS, "Read-only file system"},
    };
    // Every thread asks for one error's text many times while the others ask for theirs.
    std::vector<int> wrong(std::size(rows) * 4, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < wrong.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 200; ++round) {
                if (platform::ErrnoText(rows[i % std::size(rows)].error) != rows[i % std::size(rows)].text) ++wrong[i];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < wrong.size(); ++i) EXPECT_EQ(wrong[i], 0) << rows[i % std::size(rows)].text;
    EXPECT_NE(platform::ErrnoText(123456).find("123456"), std::string::npos) << "an unknown value is named";
}

}  // namespace
