/*
 * Checks InstallCrashHandler by crashing forked copies of the test program. After a fatal signal,
 * a dump with the signal number, a thread line and a backtrace must appear in the given folder,
 * replacing any earlier dump. The process must still die of that same signal. The tests also show
 * that a missing folder is not created, a dump name that is a link is not written through, and an
 * over-long folder is refused at install time.
 */
#include <sys/mman.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/crash_handler.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A real fault: a write to a page that may not be touched.
void ForbiddenWrite() {
    // PROT_NONE forbids any access to the page, so the write below raises SIGSEGV.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}
void Abort() {
    std::abort();
}
void ArithmeticError() {
    std::raise(SIGFPE);
}

// Each case runs in a fresh copy of this program that crashes; the dump is read afterwards.
TEST(CrashHandler, AFatalSignalLeavesADumpAndStillEndsTheProcess) {
    // The threadsafe style re-runs the test binary for each crash, so the handler is installed
    // only in that child, while the dump it leaves is read here in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        int signal;
        void (*crash)();
    } cases[] = {{"segv", SIGSEGV, ForbiddenWrite}, {"abort", SIGABRT, Abort}, {"fpe", SIGFPE, ArithmeticError}};
    for (const Case& c : cases) {
        const fs::path folder = testsupport::BuildDir() / "crash-handler-test" / c.name;
        fs::create_directories(folder);
        // A stale dump is planted first so the checks below can see it replaced.
        testsupport::WriteFile(folder / app::kDumpFileName, "an earlier dump");
        // KilledBySignal requires that, after writing the dump, the handler lets the original
        // signal end the process.
        EXPECT_EXIT(
            {
                app::InstallCrashHandler(folder.string());
                c.crash();
            },
            ::testing::KilledBySignal(c.signal), "");
        const std::string dump = testsupport::ReadFile(folder / app::kDumpFileName);
        EXPECT_NE(dump.find("signal: " + std::to_string(c.signal)), std::string::npos) << c.name << "\n" << dump;
        EXPECT_NE(dump.find("backtrace:\n"), std::string::npos) << c.name;
        EXPECT_NE(dump.find("thread: "), std::string::npos) << c.name;
        EXPECT_EQ(dump.find("an earlier dump"), std::string::npos) << "the latest dump replaces the earlier one";
        fs::remove_all(folder);
    }
}

TEST(CrashHandler, WithoutAWritableFolderTheProcessStillEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = testsupport::BuildDir() / "crash-handler-test" / "absent";
    fs::remove_all(folder);
    EXPECT_EXIT(
        {
            app::InstallCrashHandler(folder.string());
            ForbiddenWrite();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // The handler must not create the folder itself.
    EXPECT_FALSE(fs::exists(folder));
}

TEST(CrashHandler, ADumpNameThatIsALinkIsNotFollowed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = testsupport::BuildDir() / "crash-handler-test" / "link";
    fs::create_directories(folder);
    testsupport::WriteFile(folder / "precious.txt", "precious");
    fs::remove(folder / app::kDumpFileName);
    fs::create_symlink(folder / "precious.txt", folder / app::kDumpFileName);
    EXPECT_EXIT(
        {
            app::InstallCrashHandler(folder.string());
            ForbiddenWrite();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(testsupport::ReadFile(folder / "precious.txt"), "precious");
    fs::remove_all(folder);
}

TEST(CrashHandler, RefusesAFolderTooLongToHold) {
    // 5000 characters exceeds what the handler accepts for a folder, so installation reports
    // failure.
    EXPECT_FALSE(app::InstallCrashHandler(std::string(5000, 'x')));
}

}  // namespace
