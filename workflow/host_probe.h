#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "workflow/hosts.h"

namespace workflow {

// Picks the download host when the window opens: the primary and the CDN host are probed over
// HTTPS in up to three passes and the first that answers wins (the primary on a tie); after three
// passes without an answer the secondary host is used unprobed.
class HostProbe {
public:
    // Each probe request is bounded as a whole, so a host that accepts and never answers
    // cannot hold the probe (and a waiting start) for long.
    static constexpr long kConnectTimeoutSeconds = 5;
    static constexpr long kRequestTimeoutSeconds = 10;

    explicit HostProbe(const HostUrls& hosts);
    ~HostProbe();  // joins the probe thread
    HostProbe(const HostProbe&) = delete;
    HostProbe& operator=(const HostProbe&) = delete;

    void Start();  // once; later calls do nothing
    // The chosen base URL, "" until the probe has ended.
    std::string Result() const;
    // Waits up to `ms` for the result; returns it ("" on time-out).
    std::string WaitForResult(int ms) const;

    // One HTTPS request to `url`; true when the transfer completed (any HTTP status counts).
    static bool ProbeOneHost(const std::string& url);

private:
    void Run();
    void Publish(const std::string& url);

    const HostUrls& hosts_;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    std::string result_;
};

}  // namespace workflow
