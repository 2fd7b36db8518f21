#pragma once
#include <string>

namespace app {

// --repair's exit statuses besides 0 (whole again) and 2 (no manifest).
constexpr int kExitRepairFailed = 3;  // no host, no list, a fetch or the extraction failed
constexpr int kExitNewerVersion = 4;  // the hosts serve another version: an update, not a repair

// Checks the install in `folder` against its manifest, then fetches what is damaged from the
// hosts as an install does (host probe, version and package list, resume, digest checks): a
// damaged package again, the archive once for damaged or missing files of it, of which only those
// entries are extracted. Checks again at the end: 0 when the game is whole, 1 when it is not.
// Shows a progress line as an install does (in place when `live`), and records its stages in
// the status file and the reports as an install does.
int RunRepair(const std::string& folder, bool live, bool quiet);

}  // namespace app
