#pragma once
#include <string>

namespace workflow {

// Where the game was last installed, for the maintenance commands run without a folder: the
// settings store's "Morvane" value keeps the folder proposed at start-up, which need not be the
// one installed. "$XDG_STATE_HOME/morvane/installed" (~/.local/state when unset), mode 0600: the
// absolute folder and a line end.
std::string InstallRecordPath();

// Written whole when an install finishes, for a folder that holds an install manifest; false
// when it is not written.
bool RecordInstall(const std::string& installFolder);

// The recorded folder, ending in '/'; "" when there is no record or it is not an absolute path.
std::string RecordedInstallFolder();

// Removes the record when it names `installFolder` (after an uninstall).
void ForgetInstall(const std::string& installFolder);

}  // namespace workflow
