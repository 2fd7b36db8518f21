// morvane-headless: the install workflow driven from a terminal.
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// Printed before the help text and before the hint that follows a bad command line.
constexpr const char* kUsageLines =
    "usage: morvane-headless [--install-to DIR] [--max-rate RATE] [--quiet] [--verbose] [--help] [--version]\n"
    "       morvane-headless --verify [DIR] | --repair [DIR] | --uninstall [DIR]\n";

constexpr const char* kHelp =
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
    "  -q, --quiet       show only questions, failures and the result\n"
    "  -v, --verbose     copy the installer's log to standard error as well\n"
    "  -h, --help        show this text\n"
    "      --version     show the version\n"
    "\n"
    "On a terminal, Enter pauses and continues; Ctrl-C quits.\n"
    "Exit status: 0 the game was started, 2 bad arguments, 3 the installation could not\n"
    "finish, 4 not enough disk space, 130 interrupted.\n";

constexpr const char* kProgramName = "morvane-headless";

enum class Command { kInstall, kVerify, kRepair, kUninstall };

// Filled by ParseOptions. installTo holds either --install-to or the folder operand of a
// maintenance command, never both.
struct Options {
    Command command = Command::kInstall;
    std::string installTo;
    bool quiet = false;
    bool verbose = false;
    std::optional<std::int64_t> maxRate;  // --max-rate, over the setting
};

// A bad command line: the reason, the usage and where the full help is, on standard error.
int BadArguments(const std::string& reason) {
    // An empty reason means getopt_long has already printed its own message, so only the usage
    // follows.
    if (!reason.empty()) std::fprintf(stderr, "%s: %s\n", kProgramName, reason.c_str());
    std::fprintf(stderr, "%sTry '%s --help' for more information.\n", kUsageLines, kProgramName);
    return kExitUsage;
}

// Returns an empty string for kInstall; it is only called once a maintenance command has been set.
const char* CommandOption(Command command) {
    switch (command) {
        case Command::kVerify: return "--verify";
        case Command::kRepair: return "--repair";
        case Command::kUninstall: return "--uninstall";
        default: return "";
    }
}

// Parses the command line as getopt_long does (its messages, "--opt=value", "--" and
// abbreviations); a status to exit with when the run stops here.
std::optional<int> ParseOptions(int argc, char** argv, Options* options) {
    // Long-only options get codes from 256 up, so they cannot clash with the short option
    // characters q, v and h.
    enum { kInstallTo = 256, kMaxRate, kVerify, kRepair, kUninstall, kVersion };
    static const option kLong[] = {
        {"install-to", required_argument, nullptr, kInstallTo},
        {"max-rate", required_argument, nullptr, kMaxRate},
        {"verify", no_argument, nullptr, kVerify},
        {"repair", no_argument, nullptr, kRepair},
        {"uninstall", no_argument, nullptr, kUninstall},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // getopt names the program by argv[0]: the name, not the path it was started by.
    std::vector<char*> args(argv, argv + argc);
    // args[0] points into name, which lives until the function returns, so getopt's messages say
    // morvane-headless.
    std::string name = kProgramName;
    args[0] = name.data();
    // The extra null entry ends the copied list as argv is ended.
    args.push_back(nullptr);
    ::opterr = 1;
    ::optind = 1;
    bool commandGiven = false;
    for (;;) {
        // Read on the main thread before any other starts.
        const int c = ::getopt_long(argc, args.data(), "qvh", kLong, nullptr);  // NOLINT(concurrency-mt-unsafe)
        if (c == -1) break;
        switch (c) {
            case kInstallTo:
                if (*::optarg == '\0') return BadArguments("--install-to needs a folder");
                options->installTo = ::optarg;
                break;
            case kMaxRate:
                options->maxRate = platform::ParseByteRate(::optarg);
                if (!options->maxRate) return BadArguments(std::string("--max-rate ") + ::optarg + " is not a rate");
                break;
            case kVerify:
            case kRepair:
            case kUninstall: {
                const Command command = c == kVerify   ? Command::kVerify
                                        : c == kRepair ? Command::kRepair
                                                       : Command::kUninstall;
                // Repeating the same command is accepted; two different commands are refused, e.g.
                // "--verify --repair" gives "--verify and --repair cannot be used together".
                if (commandGiven && command != options->command) {
                    return BadArguments(std::string(CommandOption(options->command)) + " and " +
                                        CommandOption(command) + " cannot be used together");
                }
                commandGiven = true;
                options->command = command;
                break;
            }
            case 'q': options->quiet = true; break;
            case 'v': options->verbose = true; break;
            case 'h': std::printf("%s%s", kUsageLines, kHelp); return 0;
            case kVersion: std::printf("%s %s\n", kProgramName, MORVANE_VERSION); return 0;
            // getopt_long returns '?' for an unknown option or a missing value.
            default: return BadArguments("");  // getopt_long has said what is wrong
        }
    }
    // What is left are operands: the folder of --verify, --repair or --uninstall.
    const int operands = argc - ::optind;
    if (operands > 0 && options->command == Command::kInstall) {
        return BadArguments(std::string("unexpected argument '") + args[::optind] +
                            "' (the folder goes after --install-to)");
    }
    if (operands > 1) return BadArguments(std::string("unexpected argument '") + args[::optind + 1] + "'");
    if (operands == 1) {
        // A folder given both as an operand and after --install-to is refused, so the choice is
        // never ambiguous.
        if (!options->installTo.empty()) {
            return BadArguments(std::string("give the folder once: after ") + CommandOption(options->command) +
                                " or --install-to");
        }
        options->installTo = args[::optind];
    }
    return std::nullopt;
}

std::atomic<bool> g_interrupted{false};

// The handler only sets an atomic flag; the main loop notices it on its next pass and quits
// through the installer.
void OnInterrupt(int) {
    g_interrupted = true;
}

// True when a line (or end of input) is waiting on standard input.
bool LineTyped(bool* inputOpen) {
    // Once end of input or a read error is seen, input stays closed and later calls return false
    // without polling.
    if (!*inputOpen) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // The zero timeout means poll never blocks the main loop.
    if (::poll(&p, 1, 0) <= 0) return false;
    char buffer[256];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        *inputOpen = false;
        return false;
    }
    // Only the bytes read in this call are checked, so several Enters read together count as one
    // press.
    return std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (std::optional<int> status = ParseOptions(argc, argv, &options)) {
        return *status;
    }
    const char* term = std::getenv("TERM");
    // Live display is used only when standard output is a terminal and TERM is not "dumb".
    bool live = ::isatty(STDOUT_FILENO) != 0 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    // The log and the cap hold for a repair's downloads as for an install's.
    const std::string logPath = platform::DefaultDebugFilePath();
    if (!logPath.empty()) platform::SetDebugFile(logPath);
    platform::SetDebugToStderr(options.verbose);
    if (options.maxRate) NN_SetMaxRate(*options.maxRate);
    if (options.command != Command::kInstall) {
        // With SIGPIPE ignored, writing to a closed pipe fails with an error instead of ending the
        // process.
        std::signal(SIGPIPE, SIG_IGN);
        std::string folder = app::MaintenanceFolder(options.installTo);
        if (folder.empty()) {
            std::fputs("morvane-headless: no install folder given and none recorded in the settings\n", stderr);
            return app::kExitNoManifest;
        }
        switch (options.command) {
            case Command::kVerify: return app::RunVerify(folder, live, options.quiet);
            case Command::kRepair: return app::RunRepair(folder, live, options.quiet);
            // kUninstall is the only command left here.
            default: return app::RunUninstall(folder);
        }
    }
    const std::string& installTo = options.installTo;
    // Ctrl-C is caught only for an install; the maintenance commands above keep its default
    // action.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGPIPE, SIG_IGN);

    app::HeadlessView view({live, options.quiet, STDOUT_FILENO});
    app::TerminalDisplay& display = view.display();
    app::TerminalEcho echo(live ? STDIN_FILENO : -1);
    std::string folder;  // the Install To folder, once worked out
    // Ends the run: the status line cleared, the result (or where the log is) said.
    auto end = [&](int code, const std::string& why) {
        display.Finish();
        echo.Restore();
        if (!why.empty()) display.Line(why);
        if (code == 0) {
            for (const std::string& line : app::InstallSummary(folder)) display.Line(line);
        } else if (code != kExitInterrupted && !logPath.empty()) {
            display.Line("The installer's log: " + logPath);
        }
        workflow::ExitAfterReports(code);
    };
    workflow::Installer installer(view);
    // Messages the view raises are handled by the installer.
    view.SetMessageRoute(
        [&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return installer.HandleMessage(m, w, l); });

    // The window's initialisation, in its order.
    folder = installer.StartUp([] { return static_cast<std::uint32_t>(::getpid()); });
    installer.reportState().osName = report::GetOsName();
    if (!installTo.empty()) {
        // A missing trailing slash is added, e.g. "/games/x" becomes "/games/x/".
        folder = installTo.back() == '/' ? installTo : installTo + "/";
    }
    if (!options.quiet) {
        display.Line("Install to: " + folder);
        display.Line(workflow::DiskSpaceLineText(workflow::FreeSpaceGB(folder, &view)));
    }
    installer.SendInitReport();

    // The agreement counts as accepted: one click on Install.
    installer.InstallAction(folder);
    // MORVANE_HEADLESS_STDIN lets piped input drive pause and continue when standard input is not
    // a terminal.
    bool inputOpen = ::isatty(STDIN_FILENO) != 0 || std::getenv("MORVANE_HEADLESS_STDIN") != nullptr;
    if (inputOpen && !options.quiet) display.Line("Press Enter to pause or continue, Ctrl-C to quit.");
    for (;;) {
        // Each pass pumps the view's loop, refreshes the display, and then checks for the end, the
        // outcome, an interrupt and a typed line, in that order.
        view.loop().Pump(100);
        display.Tick();
        if (view.ended()) {
            // A quit ends the view too, with its own status: only 0 follows the game's start.
            end(view.exitCode(), installer.outcome() == workflow::Outcome::kGameStarted ? "The game was started." : "");
        }
        switch (installer.outcome()) {
            case workflow::Outcome::kRefusedNoSpace: end(kExitNoSpace, ""); break;
            case workflow::Outcome::kFolderInUse: end(app::kExitFolderInUse, ""); break;
            case workflow::Outcome::kGaveUp:
            case workflow::Outcome::kInstallButtonBack:
                end(kExitNotFinished, "The installation could not finish.");
                break;
            default: break;
        }
        if (g_interrupted) {
            g_interrupted = false;
            display.Line("Quitting.");
            // The quit goes through the installer and the view; a later pass sees view.ended() and
            // ends with that code.
            installer.QuitNow(kExitInterrupted);
            continue;
        }
        if (LineTyped(&inputOpen)) {
            // Enter acts as whichever of Pause or Continue is on screen; when neither is, the line
            // is ignored.
            if (view.screen().pause.Usable()) {
                installer.PauseAction();
                display.SetPaused(true);
                display.Line("Paused. Press Enter to continue.");
            } else if (view.screen().continueButton.visible) {
                installer.ContinueAction();
                display.SetPaused(false);
                display.Line("Continuing.");
            }
        }
    }
}
