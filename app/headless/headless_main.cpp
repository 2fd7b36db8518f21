// morvane-headless: the install workflow driven from a terminal.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/headless/headless_view.h"
#include "app/headless/install_summary.h"
#include "app/headless/maintenance.h"
#include "app/headless/repair.h"
#include "app/headless/terminal_echo.h"
#include "down/nn_down.h"
#include "platform/byte_rate.h"
#include "platform/debug_log.h"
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

constexpr const char* kUsage =
    "usage: morvane-headless [--install-to DIR] [--quiet] [--verbose]\n"
    "       morvane-headless --verify [DIR] | --repair [DIR] | --uninstall [DIR]\n"
    "Installs Orvandel Online from its download hosts and starts it.\n"
    "\n"
    "  --install-to DIR  install into DIR (default: the proposed folder)\n"
    "  --max-rate RATE   download at most RATE bytes per second, all downloads together\n"
    "                    (K, M, G: 1024, 1024^2, 1024^3; 0 no cap; overrides MORVANE_MAX_RATE)\n"
    "  --verify [DIR]    check the game installed in DIR (default: the one the settings name)\n"
    "                    against its install manifest; exit 0 whole, 1 damaged, 2 no manifest\n"
    "  --repair [DIR]    verify, then fetch and restore what is damaged; exit 0 whole again,\n"
    "                    1 still damaged, 2 no manifest, 3 failed, 4 the hosts serve another version\n"
    "  --uninstall [DIR] remove the game installed in DIR, its menu and desktop entries and\n"
    "                    its settings marks; files the player added stay\n"
    "  --quiet           show only questions, failures and the result\n"
    "  --verbose         copy the installer's log to standard error as well\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "On a terminal, Enter pauses and continues; Ctrl-C quits.\n"
    "Exit status: 0 the game was started, 2 bad arguments, 3 the installation could not\n"
    "finish, 4 not enough disk space, 130 interrupted.\n";

enum class Command { kInstall, kVerify, kRepair, kUninstall };

struct Options {
    Command command = Command::kInstall;
    std::string installTo;
    bool quiet = false;
    bool verbose = false;
    std::optional<std::int64_t> maxRate;  // --max-rate, over the setting
};

// Parses the command line; a status to exit with when the run stops here.
std::optional<int> ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--install-to" && i + 1 < argc) {
            options->installTo = argv[++i];
        } else if (arg == "--max-rate" && i + 1 < argc) {
            options->maxRate = platform::ParseByteRate(argv[++i]);
            if (!options->maxRate) {
                std::fprintf(stderr, "morvane-headless: --max-rate %s is not a rate\n%s", argv[i], kUsage);
                return kExitUsage;
            }
        } else if (arg == "--verify" || arg == "--repair" || arg == "--uninstall") {
            options->command = arg == "--verify" ? Command::kVerify : arg == "--repair" ? Command::kRepair : Command::kUninstall;
            if (i + 1 < argc && argv[i + 1][0] != '-') options->installTo = argv[++i];
        } else if (arg == "--quiet" || arg == "-q") {
            options->quiet = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options->verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("morvane-headless %s\n", MORVANE_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "morvane-headless: unknown option %s\n%s", arg.c_str(), kUsage);
            return kExitUsage;
        }
    }
    return std::nullopt;
}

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
    Options options;
    if (std::optional<int> status = ParseOptions(argc, argv, &options)) {
        return *status;
    }
    const char* term = std::getenv("TERM");
    bool live = ::isatty(STDOUT_FILENO) != 0 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    // The log and the cap hold for a repair's downloads as for an install's.
    const std::string logPath = platform::DefaultDebugFilePath();
    if (!logPath.empty()) platform::SetDebugFile(logPath);
    platform::SetDebugToStderr(options.verbose);
    if (options.maxRate) NN_SetMaxRate(*options.maxRate);
    if (options.command != Command::kInstall) {
        std::signal(SIGPIPE, SIG_IGN);
        std::string folder = app::MaintenanceFolder(options.installTo);
        if (folder.empty()) {
            std::fputs("morvane-headless: no install folder given and none recorded in the settings\n", stderr);
            return app::kExitNoManifest;
        }
        switch (options.command) {
            case Command::kVerify: return app::RunVerify(folder, live, options.quiet);
            case Command::kRepair: return app::RunRepair(folder, live, options.quiet);
            default: return app::RunUninstall(folder);
        }
    }
    const std::string& installTo = options.installTo;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGPIPE, SIG_IGN);

    app::HeadlessView view({live, options.quiet, STDOUT_FILENO});
    app::TerminalDisplay& display = view.display();
    app::TerminalEcho echo(live ? STDIN_FILENO : -1);
    // Ends the run: the status line cleared, the result (or where the log is) said.
    auto end = [&](int code, const std::string& why) {
        display.Finish();
        echo.Restore();
        if (!why.empty()) display.Line(why);
        if (code == 0) {
            for (const std::string& line : app::InstallSummary(view.GetInstallToText())) display.Line(line);
        } else if (code != kExitInterrupted && !logPath.empty()) {
            display.Line("The installer's log: " + logPath);
        }
        workflow::ExitAfterReports(code);
    };
    workflow::Installer installer(view);
    view.SetMessageRoute([&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return installer.HandleMessage(m, w, l); });

    // The window's initialisation, in its order.
    std::string folder = installer.StartUp([] { return static_cast<std::uint32_t>(::getpid()); });
    installer.reportState().osName = report::GetOsName();
    if (!installTo.empty()) {
        folder = installTo.back() == '/' ? installTo : installTo + "/";
    }
    view.SetInstallToText(folder);
    if (!options.quiet) {
        display.Line("Install to: " + folder);
        display.Line(workflow::DiskSpaceLineText(workflow::FreeSpaceGB(folder, &view)));
    }
    installer.SendInitReport();

    // The agreement counts as accepted: one click on Install.
    installer.InstallAction();
    bool inputOpen = ::isatty(STDIN_FILENO) != 0 || std::getenv("MORVANE_HEADLESS_STDIN") != nullptr;
    if (inputOpen && !options.quiet) display.Line("Press Enter to pause or continue, Ctrl-C to quit.");
    for (;;) {
        view.loop().Pump(100);
        display.Tick();
        if (view.ended()) {
            // A quit ends the view too, with its own status: only 0 follows the game's start.
            end(view.exitCode(), installer.outcome() == workflow::Outcome::kGameStarted ? "The game was started." : "");
        }
        switch (installer.outcome()) {
            case workflow::Outcome::kRefusedNoSpace: end(kExitNoSpace, ""); break;
            case workflow::Outcome::kGaveUp:
            case workflow::Outcome::kInstallButtonBack: end(kExitNotFinished, "The installation could not finish."); break;
            default: break;
        }
        if (g_interrupted) {
            g_interrupted = false;
            display.Line("Quitting.");
            installer.QuitNow(kExitInterrupted);
            continue;
        }
        if (LineTyped(&inputOpen)) {
            if (view.Visible(workflow::kPauseButton) && view.Enabled(workflow::kPauseButton)) {
                installer.PauseAction();
                display.SetPaused(true);
                display.Line("Paused. Press Enter to continue.");
            } else if (view.Visible(workflow::kContinueButton)) {
                installer.ContinueAction();
                display.SetPaused(false);
                display.Line("Continuing.");
            }
        }
    }
}
