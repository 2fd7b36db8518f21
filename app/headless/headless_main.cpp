// morvane-headless: the install workflow driven from a terminal.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/headless/headless_view.h"
#include "report/identity.h"
#include "workflow/drive_space.h"
#include "workflow/install_folder.h"
#include "workflow/installer.h"

namespace {

// Exit statuses besides 0 (the game was started).
constexpr int kExitUsage = 2;
constexpr int kExitNotFinished = 3;  // the workflow gave the Install button back
constexpr int kExitNoSpace = 4;      // the start was refused for lack of disk space
constexpr int kExitInterrupted = 130;

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
    g_interrupted = true;
}

// True when a line (or end of input) is waiting on standard input.
bool LineTyped(bool* inputOpen) {
    if (!*inputOpen) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char buffer[256];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        *inputOpen = false;
        return false;
    }
    return std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::string installTo;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--install-to" && i + 1 < argc) {
            installTo = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--install-to DIR]\n", argv[0]);
            return kExitUsage;
        }
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGPIPE, SIG_IGN);

    app::HeadlessView view;
    workflow::Installer installer(view);
    view.SetMessageRoute([&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return installer.HandleMessage(m, w, l); });

    // The window's initialisation, in its order.
    std::string folder = installer.StartUp([] { return static_cast<std::uint32_t>(::getpid()); });
    installer.reportState().osName = report::GetOsName();
    if (!installTo.empty()) {
        folder = installTo.back() == '/' ? installTo : installTo + "/";
    }
    view.SetInstallToText(folder);
    std::printf("Install to: %s\n%s\n", folder.c_str(),
                workflow::DiskSpaceLineText(workflow::FreeSpaceGB(folder, &view)).c_str());
    installer.SendInitReport();

    // The agreement counts as accepted: one click on Install.
    installer.InstallAction();
    std::printf("Press Enter to pause or continue, Ctrl-C to quit.\n");
    std::fflush(stdout);
    bool inputOpen = ::isatty(STDIN_FILENO) != 0 || std::getenv("MORVANE_HEADLESS_STDIN") != nullptr;
    for (;;) {
        view.loop().Pump(100);
        if (view.ended()) {
            // A quit ends the view too, with its own status: only 0 follows the game's start.
            if (installer.outcome() == workflow::Outcome::kGameStarted) std::printf("\nThe game was started.\n");
            workflow::ExitAfterReports(view.exitCode());
        }
        switch (installer.outcome()) {
            case workflow::Outcome::kRefusedNoSpace: workflow::ExitAfterReports(kExitNoSpace);
            case workflow::Outcome::kGaveUp:
            case workflow::Outcome::kInstallButtonBack:
                std::printf("\nThe installation could not finish.\n");
                workflow::ExitAfterReports(kExitNotFinished);
            default: break;
        }
        if (g_interrupted) {
            g_interrupted = false;
            std::printf("\nQuitting.\n");
            std::fflush(stdout);
            installer.QuitNow(kExitInterrupted);
            continue;
        }
        if (LineTyped(&inputOpen)) {
            if (view.Visible(workflow::kPauseButton) && view.Enabled(workflow::kPauseButton)) {
                installer.PauseAction();
                std::printf("\nPaused. Press Enter to continue.\n");
                std::fflush(stdout);
            } else if (view.Visible(workflow::kContinueButton)) {
                installer.ContinueAction();
                std::printf("\nContinuing.\n");
                std::fflush(stdout);
            }
        }
    }
}
