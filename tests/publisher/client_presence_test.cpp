/*
 * Tests ClientPresence, which is built from the request the HTTP library hands a handler and waits
 * while that client stays connected. A real loopback connection supplies the sockets, and the
 * request carries only the connection's local and remote ports. One test closes the client after
 * 200 ms and expects the wait to end soon after. The other keeps the client open and expects the
 * full limit to pass.
 */
#include "tools/publisher/client_presence.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

// Returns the local port of a socket, or the remote one when peer is set, in host order. Errors
// are not checked, so a failed call leaves port 0 from the zeroed address.
int PortOf(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (peer) {
        getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
    } else {
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    }
    return ntohs(address.sin_port);
}

// A connected pair on loopback, as the server and a client would hold it.
struct Connection {
    int listener = -1;
    int client = -1;
    int server = -1;
    Connection() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, which getsockname then reads back so the client
        // can connect to it.
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        socklen_t size = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        client = socket(AF_INET, SOCK_STREAM, 0);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The connect completes against the listen backlog, so accept returns the server end of
        // the pair straight away.
        server = accept(listener, nullptr, nullptr);
    }
    ~Connection() {
        for (int fd : {listener, client, server}) {
            if (fd >= 0) close(fd);
        }
    }
    // What the HTTP library tells a handler about this connection.
    httplib::Request Request() const {
        httplib::Request request;
        // Seen from the server end, the local port is the listener's and the remote port is the
        // client's; together they identify this connection.
        request.local_port = PortOf(server, false);
        request.remote_port = PortOf(server, true);
        return request;
    }
};

}  // namespace

TEST(ClientPresence, NoticesTheClientLeaving) {
    Connection connection;
    ASSERT_GE(connection.server, 0);
    const publisher::ClientPresence presence(connection.Request());
    std::thread leave([&connection] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        close(connection.client);
        // Marked closed so the destructor does not close the descriptor a second time.
        connection.client = -1;
    });
    const auto start = std::chrono::steady_clock::now();
    presence.WaitWhileConnected(std::chrono::seconds(20));
    const auto waited = std::chrono::steady_clock::now() - start;
    leave.join();
    // The lower bound shows the wait did not end before the close at 200 ms. The upper bound, far
    // below the 20 s limit, shows it noticed the close.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(ClientPresence, WaitsTheWholeLimitWhileTheClientStays) {
    Connection connection;
    ASSERT_GE(connection.server, 0);
    const publisher::ClientPresence presence(connection.Request());
    const auto start = std::chrono::steady_clock::now();
    presence.WaitWhileConnected(std::chrono::milliseconds(400));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}
