#pragma once
#include <string>
#include <vector>

#include "workflow/install_manifest.h"

namespace workflow {

struct UninstallResult {
    std::size_t removed = 0;           // files, links and folders of the install
    std::vector<std::string> kept;     // files below the folder the install did not make (relative)
    std::vector<std::string> failed;   // what should have gone but could not (relative or full)
    std::vector<std::string> outside;  // desktop entries and icons removed (full paths)
    bool marksRemoved = false;         // the settings store no longer names this install
};

// Removes the install in `installFolder` that `manifest` describes: its files, links and
// packages, the channel file, the status folder, then every folder left empty (the install
// folder too). Nothing is followed through a link. Files the player added stay and are listed.
// Outside the folder only the desktop entries and icon that start this install and the settings
// store's marks (unless they name another install that is still there) are removed.
UninstallResult Uninstall(const std::string& installFolder, const InstallManifest& manifest);

}  // namespace workflow
