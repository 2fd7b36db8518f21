#include "tools/publisher/serve.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include <httplib.h>

#include "tools/publisher/cert_maker.h"
#include "tools/publisher/control_route.h"
#include "tools/publisher/event_route.h"
#include "tools/publisher/file_route.h"
#include "tools/publisher/ready_line.h"
#include "tools/publisher/scratch_dir.h"
#include "tools/publisher/stop_signal.h"

namespace publisher {
namespace {

constexpr std::size_t kThreadsPerPort = 48;
constexpr auto kStopGrace = std::chrono::seconds(3);

int Fail(const std::string& text) {
    std::fprintf(stderr, "morvane-publisher: %s\n", text.c_str());
    return 1;
}

void Configure(httplib::Server& server, ServeState& state, bool withControl) {
    server.new_task_queue = [] { return new httplib::ThreadPool(kThreadsPerPort); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);
    server.set_read_timeout(10);
    // Clients that stop reading for a while (a paused download) keep their connection.
    server.set_write_timeout(60);
    server.set_payload_max_length(16 * 1024 * 1024);
    if (withControl) AddControlRoutes(server, state);
    AddEventRoute(server, state);
    server.Get(".*", [&state](const httplib::Request& request, httplib::Response& response) {
        ServeFile(state, request, response);
    });
}

int Bind(httplib::Server& server, int port) {
    if (port == 0) return server.bind_to_any_port("127.0.0.1");
    return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

// A stop() that comes before the accept loop runs is lost, so nobody may ask before this.
bool WaitUntilRunning(const httplib::Server& a, const httplib::Server& b) {
    for (int i = 0; i < 500 && !(a.is_running() && b.is_running()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return a.is_running() && b.is_running();
}

// Whoever started us holds the other end of standard input; when it goes, so do we.
std::thread WatchInputEnd() {
    return std::thread([] {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        char buffer[256];
        while (!StopRequested()) {
            const int ready = poll(&input, 1, 100);
            if (ready < 0 && errno == EINTR) continue;
            if (ready != 0 && (ready < 0 || read(STDIN_FILENO, buffer, sizeof buffer) <= 0)) {
                kill(getpid(), SIGTERM);
                return;
            }
        }
    });
}

struct Outcome {
    bool announced = false;
    bool drained = false;  // every connection finished in time
    std::string error;
};

// A thread running one server's accept loop, which tells when that loop has ended.
struct Listener {
    explicit Listener(httplib::Server& server) {
        std::promise<void> ended;
        done = ended.get_future();
        thread = std::thread([&server, ended = std::move(ended)]() mutable {
            server.listen_after_bind();
            ended.set_value();
        });
    }
    std::thread thread;
    std::future<void> done;
};

// Listens on both ports, announces them, and serves until told to stop.
// Ends the process at once: waiting for a busy connection would hold the exit, and its socket
// and the servers' threads go with the process.
[[noreturn]] void EndNow(bool announced, std::optional<ScratchDir>& scratch) {
    scratch.reset();
    std::fflush(nullptr);
    std::_Exit(announced ? 0 : 1);
}

Outcome RunUntilStopped(httplib::Server& https, httplib::Server& http, const ServeOptions& options,
                        std::optional<ScratchDir>& scratch) {
    Outcome outcome;
    const int httpsPort = Bind(https, options.httpsPort);
    const int httpPort = Bind(http, options.httpPort);
    if (httpsPort < 0 || httpPort < 0) {
        outcome.error = "cannot listen on the requested ports";
        return outcome;
    }
    Listener secure(https);
    Listener plain(http);
    if (!WaitUntilRunning(https, http)) {
        outcome.error = "the servers did not start";
    } else {
        // Whoever waits for the ready file would wait in vain: better to fail now.
        outcome.announced = AnnounceReady(httpsPort, httpPort, options.readyFile, outcome.error);
    }
    std::thread inputWatch;
    if (outcome.announced && options.stopAtInputEnd) inputWatch = WatchInputEnd();
    if (outcome.announced) WaitForStopSignal();

    RequestStop();
    if (inputWatch.joinable()) inputWatch.join();
    https.stop();
    http.stop();
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    outcome.drained = secure.done.wait_until(deadline) == std::future_status::ready &&
                      plain.done.wait_until(deadline) == std::future_status::ready;
    if (!outcome.drained) EndNow(outcome.announced, scratch);
    secure.thread.join();
    plain.thread.join();
    return outcome;
}

}  // namespace

int Serve(const ServeOptions& options) {
    std::error_code ec;
    const auto root = std::filesystem::canonical(options.root, ec);
    if (ec || !std::filesystem::is_directory(root, ec)) return Fail("no such folder: " + options.root.string());

    std::optional<ScratchDir> scratch;
    std::filesystem::path certDir = options.certDir;
    std::string error;
    if (certDir.empty()) {
        scratch.emplace("morvane-publisher-certs");
        if (scratch->path().empty()) return Fail("cannot make a temporary folder");
        certDir = scratch->path();
    }
    if (!MakeCertificates(certDir, error)) return Fail(error);

    signal(SIGPIPE, SIG_IGN);
    BlockStopSignals();
    ServeState state(root, options.eventLog);
    for (const auto& fault : options.faults) state.faults.Set(fault.path, fault.fault);

    const auto certFile = certDir / (options.cert + ".pem");
    const auto keyFile = certDir / (options.cert + ".key");
    httplib::SSLServer https(certFile.c_str(), keyFile.c_str());
    if (!https.is_valid()) return Fail("cannot use " + certFile.string() + " with " + keyFile.string());
    httplib::Server http;
    Configure(https, state, false);
    Configure(http, state, true);
    const Outcome outcome = RunUntilStopped(https, http, options, scratch);
    if (!outcome.drained) EndNow(outcome.announced, scratch);
    return outcome.announced ? 0 : Fail(outcome.error);
}

}  // namespace publisher
