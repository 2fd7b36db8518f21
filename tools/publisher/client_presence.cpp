/*
 * Lets a request handler block until the client of that request goes away. The constructor records
 * the request's TLS session and both ports of its connection. WaitWhileConnected finds the socket
 * once, from the TLS session or by scanning the process's descriptors for a socket with matching
 * ports. It then polls in 100 ms slices until the peer hangs up, the deadline passes, or a stop is
 * requested.
 */
#include "tools/publisher/client_presence.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tools/publisher/stop_signal.h"

namespace publisher {
namespace {

// Gives the port in host byte order for IPv4 or IPv6, and -1 for any other family.
int PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

bool HasPorts(int fd, int localPort, int remotePort) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    sockaddr_storage local{}, remote{};
    socklen_t localSize = sizeof local, remoteSize = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) return false;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) return false;
    // Only the ports are compared, not the addresses; this pair is what tells this connection
    // apart from the process's other sockets.
    return PortOf(local) == localPort && PortOf(remote) == remotePort;
}

bool PeerClosed(int fd, std::chrono::milliseconds wait) {
    pollfd entry{fd, POLLRDHUP, 0};
    const int ready = poll(&entry, 1, static_cast<int>(wait.count()));
    // A poll error also counts as closed, so the caller stops waiting; POLLRDHUP reports that the
    // peer shut its writing side.
    return ready < 0 || (ready > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)));
}

}  // namespace

ClientPresence::ClientPresence(const httplib::Request& request)
    : ssl_(request.ssl), localPort_(request.local_port), remotePort_(request.remote_port) {}

// The plain server does not hand its socket to handlers; both ports of the connection name it.
int ClientPresence::FindSocket() const {
    if (ssl_ != nullptr) return SSL_get_fd(ssl_);
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = readdir(dir)) {
        // Names such as "." and ".." give 0 from atoi. The fd > 2 check skips them, along with the
        // standard streams, and the directory's own descriptor is skipped as well.
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != dirfd(dir) && HasPorts(fd, localPort_, remotePort_)) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

void ClientPresence::WaitWhileConnected(std::chrono::steady_clock::duration limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int fd = FindSocket();
    constexpr auto slice = std::chrono::milliseconds(100);
    while (!StopRequested() && std::chrono::steady_clock::now() < deadline) {
        // With no socket found there is nothing to poll, so it only sleeps until the deadline or a
        // stop.
        if (fd < 0) {
            SleepUnlessStopped(slice);
        } else if (PeerClosed(fd, slice)) {
            return;
        }
    }
}

}  // namespace publisher
