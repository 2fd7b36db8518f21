#pragma once
#include <cstdint>
#include <string_view>

#include "down/down_part.h"

namespace down {

// Part thread procedures: each fetches what the part still lacks from its source and returns
// its active mark (0 complete, -1 not yet); the monitor decides whether it runs again.
int HttpPartTransfer(DownPart* part);
int FtpPartTransfer(DownPart* part);

// Shared by both: sleeps the part's start delay (ending early on a stop) and tells whether the
// part should go on; marks a part with nothing left complete.
bool PartShouldRun(DownPart* part);

// Writes received bytes into the part's range at start + done (never past its end), counts them
// as done and rewrites the part's record. False on a short write ("http write fail").
bool StoreBytes(DownPart* part, const char* bytes, std::int64_t count);

// Receives the part's remaining bytes from `sock` in writes of at most the chunk size, until
// the range is complete, the source stops sending or a stop flag is raised.
void ReceiveRange(DownPart* part, int sock);

// The mark at the end of an attempt: complete once every byte of the range is there.
int FinishAttempt(DownPart* part);

}  // namespace down
