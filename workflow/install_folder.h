#pragma once
#include <cstdint>
#include <string>

#include "workflow/drive_space.h"
#include "workflow/view.h"

namespace workflow {

// Appended to the chosen drive's root to make the proposed install folder.
extern const char* const kDefaultFolderSuffix;  // "Games/Halvorn/Orvandel Online/"
extern const char* const kWatchdogText;

// `folder` with a '/' at its end (added when missing; an empty text becomes "/").
std::string WithSeparator(std::string folder);

// BestFixedDrive, or the user's home when no drive qualifies (always an absolute folder).
std::string InstallRoot(const DriveSource& source = SystemDrives());

// InstallRoot + the suffix; stored as the "Morvane" value of the settings store and created
// (one level, failures ignored).
std::string DefaultInstallFolder(const DriveSource& source = SystemDrives());

// "At least 5 GB of free disk space is required. Disk space available: %u GB."
std::string DiskSpaceLineText(std::uint64_t freeGB);

// The folder the disk-space line reports on for an Install To text.
std::string DiskSpaceRoot(const std::string& installTo);

// After a progress update: when the download still needs more than the free space of the
// install folder's filesystem, show the watchdog message. Returns true when it fired (the
// caller then resets to idle); the running downloads go on.
bool DiskSpaceWatchdog(double totalMiB, double doneMiB, const std::string& installFolder, View& view,
                       const DriveSource& source = SystemDrives());

}  // namespace workflow
