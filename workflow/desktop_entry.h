#pragma once
#include <string>
#include <vector>

namespace workflow {

// The game's shortcut: a freedesktop desktop entry "Orvandel Online.desktop".
extern const char* const kShortcutName;  // "Orvandel Online"

// The user's desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop ("" without HOME).
std::string DesktopFolder();

// The application menu's folder: $XDG_DATA_HOME/applications (default ~/.local/share/applications).
std::string ApplicationsFolder();

// One argument of an Exec line, quoted by the desktop-entry rules (and escaped for the
// string value the line is stored in), so blanks, quotes, '$', '\' and '%' survive.
std::string QuoteExecArgument(const std::string& argument);

// Writes `folder`/`linkName` as a desktop entry that starts `target` (the second target wins when
// given; a Windows program through wine when wine is installed), with the game's icon,
// `description` as its comment (left out when it only repeats the name) and the target's folder as
// working folder. Written to a temporary file and renamed into place. False when the folder is
// missing or not writable.
bool MakeShortcut(const std::string& target, const std::string& folder, const std::string& linkName,
                  const std::string& secondTarget, int hotKey, const std::string& description, int showCommand);

// The game's icon into the icon theme, then the desktop entry for play.exe in `installFolder` into
// the application menu and onto the desktop (marked trusted there); writes "创建成功\n" to the
// debug sink when the desktop's copy is written. Always returns true: a missing desktop is not the
// installer's failure.
bool CreateDesktopShortcut(const std::string& installFolder);

// Removes the menu's and the desktop's entries that start the game in `installFolder` (an entry
// of an install elsewhere stays) and, when no entry of the game is left, the game's icon.
// Returns the paths it removed.
std::vector<std::string> RemoveDesktopShortcut(const std::string& installFolder);

}  // namespace workflow
