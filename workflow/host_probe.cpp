#include "workflow/host_probe.h"

#include <array>
#include <chrono>

#include "down/https_probe.h"

namespace workflow {
namespace {

// The outcome of one probe thread.
struct ProbeRecord {
    std::string url;
    bool ended = false;
    bool answered = false;
};

}  // namespace

HostProbe::HostProbe(const HostUrls& hosts) : hosts_(hosts) {}

HostProbe::~HostProbe() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void HostProbe::Start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Run(); });
    }
}

std::string HostProbe::Result() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
}

std::string HostProbe::WaitForResult(int ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !result_.empty(); });
    return result_;
}

bool HostProbe::ProbeOneHost(const std::string& url) {
    return down::HttpsAnswers(url, kConnectTimeoutSeconds, kRequestTimeoutSeconds);
}

void HostProbe::Run() {
    std::string chosen;
    for (int pass = 0; pass < 3 && chosen.empty(); ++pass) {
        // Both probes are joined below before these go out of scope.
        std::array<ProbeRecord, 2> records;
        records[0].url = hosts_.primary;
        records[1].url = hosts_.cdn;
        std::mutex lock;
        std::condition_variable ended;
        std::thread probes[2];
        for (int i = 0; i < 2; ++i) {
            probes[i] = std::thread([&records, &lock, &ended, i] {
                bool answered = ProbeOneHost(records[i].url);
                std::lock_guard<std::mutex> guard(lock);
                records[i].answered = answered;
                records[i].ended = true;
                ended.notify_all();
            });
        }
        {
            std::unique_lock<std::mutex> guard(lock);
            // Each probe is looked at as it ends, until one answered or both failed: a primary
            // that fails fast must not hide a CDN that answers a moment later.
            auto answered = [&](const ProbeRecord& r) { return r.ended && r.answered; };
            ended.wait(guard, [&] {
                return answered(records[0]) || answered(records[1]) || (records[0].ended && records[1].ended);
            });
            for (const ProbeRecord& r : records) {
                if (answered(r)) {
                    chosen = r.url;
                    break;
                }
            }
        }
        if (!chosen.empty()) {
            Publish(chosen);  // a start may go on before the slower probe has ended
        }
        for (std::thread& t : probes) {
            t.join();
        }
    }
    if (chosen.empty()) {
        Publish(hosts_.secondary);
    }
}

void HostProbe::Publish(const std::string& url) {
    std::lock_guard<std::mutex> guard(mutex_);
    result_ = url;
    done_.notify_all();
}

}  // namespace workflow
