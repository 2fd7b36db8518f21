#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "down/down_part.h"

namespace down {

using PartList = std::vector<std::unique_ptr<DownPart>>;

// The segment log beside a target file: "<target>.dat", a 32-bit size (bytes that follow),
// a 32-bit count and one record per part, all little-endian.
std::string SegmentLogPath(const std::string& targetPath);

// The bytes of one part's record placed at `offset`.
std::string SerialiseRecord(const DownPart& part, std::uint32_t offset);

// The whole log for `parts`; sets every part's log offset and record length.
std::string SerialiseLog(const PartList& parts);

// Reads a whole log from `bytes`; false when it is short, inconsistent or holds texts too long
// for a part. The parts come back without log handle, stop flags or target.
bool ParseLog(std::string_view bytes, PartList* parts);

// True when the loaded ranges tile [0, total) in order and every done fits its range, so that
// writing where the log says stays inside the file.
bool LogFitsTarget(const PartList& parts, std::int64_t total);

// Creates the log anew and writes every record; the parts keep the open file to update their
// records. False when the file cannot be made or not every byte was written. The open log is
// locked (flock) until CloseSegmentLog; `*busy` tells when another run holding it was the reason.
bool createlog(const std::string& targetPath, PartList& parts, int count, bool* busy = nullptr);

// Opens an existing log and reads its parts; false when there is none or it cannot be read.
// The parts share the open, locked log file (closed by CloseSegmentLog); `*busy` as above.
bool loadlog(const std::string& targetPath, PartList* parts, int* count, bool* busy = nullptr);

// Rewrites `part`'s record in place. True also when the part has no log. A record that would
// no longer fit its place is not written (RewriteSegmentLog lays the log out afresh).
bool UpdateRecord(DownPart& part);

// Lays the whole log out again after a record changed length (a take-over changes a part's
// source texts), so that no record overwrites the one after it.
bool RewriteSegmentLog(PartList& parts);

// Closes the log file the parts share and forgets it.
void CloseSegmentLog(PartList& parts);

}  // namespace down
