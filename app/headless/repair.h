#pragma once
#include <string>

namespace app {

// Checks the install in `folder` against its manifest, then fetches what is damaged from the
// hosts as an install does (host probe, version and package list, resume, digest checks): a
// damaged package again, the archive once for damaged or missing files of it, of which only those
// entries are extracted. Checks again at the end. The repair is the workflow machine's repair
// mode; this only draws it: a progress line as an install shows (in place when `live`), the
// problems and the result. Exit status: 0 whole again, 1 still damaged, 2 no manifest, 3 a host,
// the list, a fetch or the extraction failed, 4 the hosts serve another version, 5 folder in use.
int RunRepair(const std::string& folder, bool live, bool quiet);

}  // namespace app
