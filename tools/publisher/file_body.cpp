#include "tools/publisher/file_body.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "tools/publisher/stop_signal.h"

namespace publisher {
namespace {

constexpr const char* kContentType = "application/octet-stream";
constexpr std::size_t kChunk = 256 * 1024;
constexpr auto kStallLimit = std::chrono::seconds(120);

// Shared by the copies of one response's content provider.
class BodySender {
public:
    BodySender(BodySlice slice, std::uint64_t amount, ClientPresence client)
        : slice_(std::move(slice)),
          amount_(amount),
          client_(client),
          buffer_(kChunk),
          start_(std::chrono::steady_clock::now()) {}

    // Sends up to `limit` bytes from body offset `offset`; the count sent, or -1.
    long long SendChunk(std::uint64_t offset, std::uint64_t limit, httplib::DataSink& sink) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>({limit, buffer_.size(), slice_.length - offset}));
        const long long read = slice_.file->ReadAt(slice_.first + offset, buffer_.data(), count);
        if (read <= 0 || !sink.write(buffer_.data(), static_cast<std::size_t>(read))) return -1;
        return read;
    }

    bool Plain(std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) {
        return SendChunk(offset, length, sink) > 0;
    }

    bool CloseAfter(std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) {
        if (offset >= amount_) return false;
        return SendChunk(offset, std::min(length, amount_ - offset), sink) > 0;
    }

    bool StallAfter(std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) {
        if (offset >= amount_) {
            client_.WaitWhileConnected(kStallLimit);
            return false;
        }
        return SendChunk(offset, std::min(length, amount_ - offset), sink) > 0;
    }

    // Each chunk waits until the bytes sent so far fit within amount_ bytes per second.
    bool Throttled(std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) {
        const std::uint64_t chunk = std::min(length, std::max<std::uint64_t>(1, amount_ / 10));
        const auto due =
            start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
                         static_cast<double>(offset + chunk) / static_cast<double>(amount_)));
        const auto now = std::chrono::steady_clock::now();
        if (due > now && !SleepUnlessStopped(due - now)) return false;
        return SendChunk(offset, chunk, sink) > 0;
    }

    // The end of the body is the end of the connection, so the last step fails on purpose:
    // that is what makes the library close it.
    bool UntilEnd(std::uint64_t offset, httplib::DataSink& sink) {
        if (offset >= slice_.length) return false;
        return SendChunk(offset, slice_.length - offset, sink) > 0;
    }

    // The announced length is amount_, but the whole real body goes out in one step, after
    // which the connection is closed (by failing the step, as above).
    bool Misannounced(std::uint64_t offset, httplib::DataSink& sink) {
        for (std::uint64_t sent = offset; sent < slice_.length;) {
            const long long n = SendChunk(sent, slice_.length - sent, sink);
            if (n <= 0) break;
            sent += static_cast<std::uint64_t>(n);
        }
        return false;
    }

private:
    BodySlice slice_;
    std::uint64_t amount_;
    ClientPresence client_;
    std::vector<char> buffer_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

void SetFileBody(httplib::Response& response, const BodySlice& slice, const std::optional<Fault>& fault,
                 const ClientPresence& client) {
    auto sender = std::make_shared<BodySender>(slice, fault ? fault->amount : 0, client);
    const auto is = [&fault](FaultKind kind) { return fault && fault->kind == kind; };
    using namespace std::placeholders;

    if (is(FaultKind::NoLength)) {
        response.set_header("Connection", "close");
        response.set_content_provider(kContentType, [sender](std::size_t offset, httplib::DataSink& sink) {
            return sender->UntilEnd(offset, sink);
        });
    } else if (is(FaultKind::WrongLength) && fault->amount == 0) {
        // The library takes a zero length for "no length", so this one is announced by hand.
        response.set_header("Connection", "close");
        response.set_header("Content-Length", "0");
        response.set_content_provider(kContentType, [sender](std::size_t offset, httplib::DataSink& sink) {
            return sender->Misannounced(offset, sink);
        });
    } else if (is(FaultKind::WrongLength)) {
        response.set_header("Connection", "close");
        response.set_content_provider(fault->amount, kContentType,
                                      [sender](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          return sender->Misannounced(offset, sink);
                                      });
    } else if (slice.length == 0) {
        response.set_content(std::string(), kContentType);
    } else if (is(FaultKind::Close) || is(FaultKind::Stall)) {
        // What follows the cut is not a usable connection.
        response.set_header("Connection", "close");
        auto step = is(FaultKind::Close) ? &BodySender::CloseAfter : &BodySender::StallAfter;
        response.set_content_provider(slice.length, kContentType, std::bind(step, sender, _1, _2, _3));
    } else if (is(FaultKind::Rate)) {
        response.set_content_provider(slice.length, kContentType,
                                      std::bind(&BodySender::Throttled, sender, _1, _2, _3));
    } else {
        response.set_content_provider(slice.length, kContentType, std::bind(&BodySender::Plain, sender, _1, _2, _3));
    }
}

}  // namespace publisher
