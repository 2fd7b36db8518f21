#pragma once
#include <string>

namespace workflow {

// Marks a desktop entry on the desktop as trusted (gio's "metadata::trusted"), so desktops
// that ask before launching an entry from there do not ask. Nothing happens where gio or its
// metadata service is missing; waits for gio at most a few seconds. True when gio said yes.
bool MarkDesktopEntryTrusted(const std::string& path);

}  // namespace workflow
