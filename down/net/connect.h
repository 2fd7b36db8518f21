#pragma once
#include <cstdint>
#include <string>

namespace down::net {

// Each variant stores a connected, blocking IPv4 TCP socket in `*sock` and returns 0, or
// returns -1 (with `*sock` left at -1) when no connection could be made or a stop flag
// (non-zero) was raised. The caller closes the socket.

// Guarded variant: the name lookup may take at most 2500 ms (on a thread of its own); then up
// to 3 attempts, each waiting at most 5 s for the connection.
int ConnWithTime(int* sock, const std::string& host, int port, const std::int32_t* stopFlag);

// Timed variant: the socket's send and receive time-outs are `seconds`; up to `attempts`
// attempts, each waiting at most `seconds` for the connection. Every failed attempt logs
// "超时：%d次\n" (its index), the last one also "超时退出!\n". Both flags must be given.
int ConnWithTime(int* sock, int seconds, int attempts, const std::string& host, int port,
                 const std::int32_t* stopFlag, const std::int32_t* partFlag);

// Timed variant without a part flag.
int ConnWithTime(int* sock, int seconds, int attempts, const std::string& host, int port,
                 const std::int32_t* stopFlag);

}  // namespace down::net
