/*
 * Runs the morvane-publisher binary as a child server for tests. The constructor starts it on
 * ports chosen by the server and waits until its ready file gives both ports. Only then do the URL
 * helpers and the HTTP control calls (faults, request counts, last range) have valid ports. The
 * certificate folder is made once per process. Stop ends the server and closes the input pipe, and
 * the destructor calls it. ReadEventLog splits the server's event log into records.
 */
#include "tests/support/publisher_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include <curl/curl.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/publisher/event_record.h"

namespace testsupport {
namespace {

// Used both for making certificates and for waiting until the server is ready.
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopGrace = std::chrono::seconds(5);

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// For a query value: '=' and '&' in a fault must not split the query.
std::string Escape(const std::string& text) {
    // Percent-encodes the text, so a value such as "a=b&c" stays one query value.
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string result = escaped ? escaped : "";
    curl_free(escaped);
    return result;
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    // Returning the full byte count tells curl that everything was taken; any other value would
    // abort the transfer.
    return size * count;
}

// One "key=value" line of a control answer.
std::string Field(const std::string& text, const std::string& key) {
    std::size_t start = 0;
    while (start < text.size()) {
        // std::min turns npos into the end of the text, so a last line without a newline is still
        // read.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        // Matches "key=" only at the start of a line. For example, in "count=3\nparts=1" the key
        // "parts" gives "1", and an empty value gives "".
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        start = end + 1;
    }
    throw std::runtime_error("publisher control: no " + key + " in " + text);
}

bool ReadPorts(const std::filesystem::path& readyFile, int& https, int& http) {
    // A missing file gives a null pointer, which unique_ptr never passes to fclose. A half-written
    // file lacks one of the two numbers, fails, and is tried again.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(readyFile.c_str(), "r"), &std::fclose);
    return file && std::fscanf(file.get(), "https=%d http=%d", &https, &http) == 2;
}

}  // namespace

std::string PublisherBinary() {
    return (BuildDir() / "bin/morvane-publisher").string();
}

int MakeCerts(const std::filesystem::path& dir) {
    const pid_t pid = StartChild({PublisherBinary(), "make-certs", dir.string()});
    const auto status = WaitChild(pid, kStartLimit);
    if (!status) StopChild(pid, kStopGrace);
    return status.value_or(-1);
}

const std::filesystem::path& TestCertDir() {
    // Function-local statics are made on the first call only. If making the certificates throws,
    // the initialization is attempted again on the next call.
    static TempDir holder;
    static const std::filesystem::path dir = [] {
        auto certs = holder.path() / "certs";
        if (MakeCerts(certs) != 0) throw std::runtime_error("morvane-publisher make-certs failed");
        return certs;
    }();
    return dir;
}

std::filesystem::path TestCaFile() {
    return TestCertDir() / "ca.pem";
}

PublisherProcess::PublisherProcess(PublisherOptions options)
    : options_(std::move(options)), scratch_(std::make_unique<TempDir>()) {
    const auto readyFile = scratch_->path() / "ready";
    // Port 0 lets the server choose both ports, and it reports them through the ready file.
    std::vector<std::string> args = {PublisherBinary(),
                                     "serve",
                                     "--root",
                                     options_.root.string(),
                                     "--https-port",
                                     "0",
                                     "--http-port",
                                     "0",
                                     "--cert-dir",
                                     TestCertDir().string(),
                                     "--cert",
                                     options_.cert,
                                     "--ready-file",
                                     readyFile.string(),
                                     "--stop-at-input-end"};
    if (!options_.eventLog.empty()) args.insert(args.end(), {"--event-log", options_.eventLog.string()});
    for (const auto& fault : options_.faults) args.insert(args.end(), {"--fault", fault});

    // Nothing is ever written to the pipe: the server stops when our end closes, even if we crash.
    int pipeFds[2];
    // O_CLOEXEC keeps the write end out of the server's process after exec. Otherwise the server
    // would hold a write end itself and never see the end of its input.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    inputFd_ = pipeFds[1];
    try {
        pid_ = StartChild(args, pipeFds[0]);
    } catch (...) {
        close(pipeFds[0]);
        // Stop closes the write end, which was already stored in inputFd_.
        Stop();
        throw;
    }
    // The child has its own copy as standard input, so after this close only the server holds the
    // read end.
    close(pipeFds[0]);

    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!ReadPorts(readyFile, httpsPort_, httpPort_)) {
        // A zero limit only polls. A child that has ended is reaped here, so pid_ is cleared
        // before Stop to keep Stop from signalling a reaped pid.
        const auto ended = WaitChild(pid_, std::chrono::milliseconds(0));
        if (ended || std::chrono::steady_clock::now() >= deadline) {
            if (ended) pid_ = -1;
            Stop();
            throw std::runtime_error(ended ? "morvane-publisher exited with status " + std::to_string(*ended)
                                           : "morvane-publisher did not get ready in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PublisherProcess::~PublisherProcess() {
    Stop();
}

void PublisherProcess::Stop() {
    if (pid_ > 0) StopChild(pid_, kStopGrace);
    // Both fields are reset, so a second call, such as the destructor after an explicit Stop, does
    // nothing.
    pid_ = -1;
    if (inputFd_ >= 0) close(inputFd_);
    inputFd_ = -1;
}

int PublisherProcess::httpsPort() const {
    return httpsPort_;
}
int PublisherProcess::httpPort() const {
    return httpPort_;
}

std::string PublisherProcess::httpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
}

std::string PublisherProcess::httpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
}

std::string PublisherProcess::Control(const std::string& target, bool post) {
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) throw std::runtime_error("curl_easy_init failed");
    std::string body;
    const std::string url = httpUrl(target);
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    // Keeps any proxy set in the environment away from these loopback requests.
    curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    // An empty POSTFIELDS turns the request into a POST with an empty body.
    if (post) curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, "");
    const CURLcode result = curl_easy_perform(handle.get());
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    // When the transfer itself failed, status stays 0, so any failure or non-200 answer throws
    // with whatever body arrived.
    if (result != CURLE_OK || status != 200) {
        throw std::runtime_error("publisher control " + target + " failed: " + curl_easy_strerror(result) +
                                 ", status " + std::to_string(status) + ", " + body);
    }
    return body;
}

void PublisherProcess::SetFault(const std::string& path, const std::string& fault) {
    Control("/__control/fault?path=" + Escape(path) + "&fault=" + Escape(fault), true);
}

void PublisherProcess::ClearFaults() {
    Control("/__control/clear", true);
}

int PublisherProcess::RequestCount(const std::string& path) {
    // Each of these three queries makes its own request, so two calls can see different counts if
    // requests arrive in between.
    return std::stoi(Field(Control("/__control/requests?path=" + Escape(path), false), "count"));
}

int PublisherProcess::PartCount(const std::string& path) {
    return std::stoi(Field(Control("/__control/requests?path=" + Escape(path), false), "parts"));
}

std::string PublisherProcess::LastRange(const std::string& path) {
    return Field(Control("/__control/requests?path=" + Escape(path), false), "range");
}

std::vector<LoggedEvent> ReadEventLog(const std::filesystem::path& file) {
    const std::string text = ReadFile(file);
    const std::string end(publisher::kEventRecordEnd);
    std::vector<LoggedEvent> events;
    std::size_t start = 0;
    // Records are split at each end marker. Text after the last marker is ignored, and a record
    // without a blank line after its head is skipped.
    for (std::size_t stop; (stop = text.find(end, start)) != std::string::npos; start = stop + end.size()) {
        const std::string record = text.substr(start, stop - start);
        const auto headEnd = record.find("\r\n\r\n");
        if (headEnd == std::string::npos) continue;
        // The first part keeps the head through its blank line, and the second holds everything
        // after it.
        events.push_back({record.substr(0, headEnd + 4), record.substr(headEnd + 4)});
    }
    return events;
}

}  // namespace testsupport
