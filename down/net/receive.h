#pragma once
#include <cstdint>

namespace down::net {

// Told the size of every block as it arrives (the socket downloader counts its progress so).
using ByteCallback = void (*)(std::int64_t bytes, void* data);

// Receives up to `wanted` bytes into `buffer` in blocks of at most 256 bytes, waiting at most
// `seconds` whenever the socket is empty. The socket is read in large reads (never past
// `wanted`); the flags are looked at between blocks. Ends early when a flag is raised, when the
// peer closes or fails ("Failed recv\n" is logged) or when a wait times out. Calls `callback`
// (when given) once per block. Returns the number of bytes received, which is the sum of the
// blocks called back; 0 when the buffer or a flag is missing.
std::int64_t RecvWithTimeout(int sock, char* buffer, std::int64_t wanted, int seconds, const std::int32_t* stopFlag,
                             const std::int32_t* partFlag, ByteCallback callback, void* callbackData);

}  // namespace down::net
