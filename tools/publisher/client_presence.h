#pragma once
#include <chrono>

#include <httplib.h>

namespace publisher {

// Identifies the connection a request came on, so a handler can notice the client leaving.
class ClientPresence {
public:
    explicit ClientPresence(const httplib::Request& request);
    // Returns once the client has closed its side, `limit` has passed, or the server stops.
    void WaitWhileConnected(std::chrono::steady_clock::duration limit) const;

private:
    int FindSocket() const;

    const SSL* ssl_ = nullptr;
    int localPort_ = -1;
    int remotePort_ = -1;
};

}  // namespace publisher
