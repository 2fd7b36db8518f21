#pragma once
#include <optional>
#include <string>

#include "workflow/install_check.h"
#include "workflow/install_lock.h"
#include "workflow/install_manifest.h"

namespace app {

// Exit statuses of --verify (and of --uninstall without a manifest).
constexpr int kExitWhole = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitNoManifest = 2;  // also a damaged one
// Another installer holds the folder (any command of the runner).
constexpr int kExitFolderInUse = 5;

// The install folder the maintenance commands work on: `given`, else the one the last finished
// install recorded, else the one the settings store names; empty when there is none.
std::string MaintenanceFolder(const std::string& given);

// One problem as the commands print it: "<path>[ (package)]: <what is wrong>".
std::string ProblemLine(const workflow::Problem& problem);

// The manifest of the install in `folder`; when there is none, or it is damaged, says so,
// `otherwise`, and what can be done.
std::optional<workflow::InstallManifest> ManifestOrSay(const std::string& folder, const char* otherwise);

// Takes the folder for a command (`shared` for a check); when another installer has it, says so
// and the command ends with kExitFolderInUse. A folder whose lock cannot be made (no status
// folder, a read-only disk) is left to the manifest's own message.
std::optional<int> HoldFolder(const std::string& folder, bool shared, workflow::InstallLock* lock);

// Checks the install in `folder` against its manifest and prints a line per problem and a
// summary (with a progress line while files are read, when `live` is a terminal).
int RunVerify(const std::string& folder, bool live, bool quiet);

// Removes the install in `folder` and says what it kept; 0 when everything of it went, 1 when
// something could not be removed, 2 when there is no manifest.
int RunUninstall(const std::string& folder);

}  // namespace app
