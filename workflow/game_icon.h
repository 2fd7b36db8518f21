#pragma once
#include <string>
#include <vector>

namespace workflow {

// The game's icon in the desktop's icon theme: "orvandel-online" (the desktop entries' Icon=).
extern const char* const kGameIconName;

// The sizes (in pixels) the icon is installed at.
std::vector<int> GameIconSizes();

// "$XDG_DATA_HOME/icons/hicolor/<size>x<size>/apps/orvandel-online.png".
std::string GameIconPath(int size);

// Writes the icon at every size from the program's art into the user's hicolor theme.
// True when every size was written.
bool InstallGameIcon();

}  // namespace workflow
