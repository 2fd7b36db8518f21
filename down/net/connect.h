#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "down/net/name_lookup.h"
#include "platform/unique_fd.h"

namespace down::net {

enum class ConnectResult {
    kConnected,     // `*sock` holds a connected, blocking TCP socket
    kNameNotFound,  // the host's name did not resolve
    kRefused,       // every address of the host refused the connection, on the last attempt
    kFailed,        // no connection in time, the lookup timed out, or no socket could be made
    kStopped,       // a stop flag was raised
};

// Each variant tries every address the host resolves to (IPv6 and IPv4) in the resolver's
// order, an attempt sharing its wait among them. `*sock` is emptied first and holds the
// socket only on kConnected.

// Guarded variant: the name lookup may take at most 2500 ms (names up to 130 characters);
// then up to 3 attempts, each waiting at most 5 s for the connection.
ConnectResult ConnWithTime(platform::UniqueFd* sock, const std::string& host, int port, const std::int32_t* stopFlag);

// Timed variant: the socket's send and receive time-outs are `seconds`; up to `attempts`
// attempts, each waiting at most `seconds` for the connection. Every failed attempt logs
// "超时：%d次\n" (its index), the last one also "超时退出!\n". Both flags must be given.
ConnectResult ConnWithTime(platform::UniqueFd* sock, int seconds, int attempts, const std::string& host, int port,
                           const std::int32_t* stopFlag, const std::int32_t* partFlag);

// Timed variant without a part flag.
ConnectResult ConnWithTime(platform::UniqueFd* sock, int seconds, int attempts, const std::string& host, int port,
                           const std::int32_t* stopFlag);

// The timed variant's connection over addresses already at hand (an FTP data connection goes
// to the peer its control connection reached).
ConnectResult ConnectAny(platform::UniqueFd* sock, const std::vector<SocketAddress>& addresses, int seconds,
                         int attempts, const std::int32_t* stopFlag, const std::int32_t* partFlag);

}  // namespace down::net
