/*
 * Writes a whole byte range to a socket, looping over partial sends until every byte is out or a
 * send fails.
 */
#include "down/net/send_all.h"

#include <sys/socket.h>

#include <cerrno>

namespace down::net {

bool SendAll(int sock, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace down::net
