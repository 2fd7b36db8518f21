/*
 * Builds the game's freedesktop desktop entries: it writes them into the application menu and onto
 * the user's desktop, and removes them again. DesktopFolder and ApplicationsFolder find the two
 * target folders. MakeShortcut turns the game's command from GameCommand into an escaped Exec line
 * and writes the entry through ReplaceFileContents. CreateDesktopShortcut installs the icon first,
 * then writes both copies and marks the desktop's copy trusted. RemoveDesktopShortcut recognizes
 * the game's own entries by the Path= line that MakeShortcut wrote, and deletes the icons only
 * when no other entry of that name is left.
 */
#include "workflow/desktop_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/config_folder.h"
#include "platform/debug_log.h"
#include "platform/file_replace.h"
#include "workflow/desktop_trust.h"
#include "workflow/game_icon.h"
#include "workflow/game_launch.h"

namespace workflow {

// CreateDesktopShortcut and RemoveDesktopShortcut both build the entry's file name from this with
// ".desktop" added. CreateDesktopShortcut also passes it as the description.
const char* const kShortcutName = "Orvandel Online";

namespace {

// "$HOME/Desktop" style values of user-dirs.dirs.
std::string ExpandHome(std::string value, const std::string& home) {
    // Only a value that starts with "$HOME" is expanded: the rest after those five characters is
    // joined to `home`. Any other value is returned unchanged.
    if (value.compare(0, 5, "$HOME") == 0) {
        value = platform::JoinPath(home, value.substr(5));
    }
    return value;
}

// Characters of a string value that have an escape of their own.
std::string EscapeStringValue(const std::string& text) {
    // Backslash, newline, tab and carriage return become two-character escapes, so the value stays
    // on its one line of the entry. Every other character, '%' and quotes included, passes through
    // unchanged.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string DesktopFolder() {
    const char* homeEnv = std::getenv("HOME");
    // Without HOME, home stays empty: a "$HOME" value is then joined onto "", and the ~/Desktop
    // fallback gives "".
    std::string home = homeEnv ? homeEnv : "";
    std::ifstream dirs(platform::JoinPath(platform::UserConfigFolder(), "user-dirs.dirs"));
    std::string line;
    // The first line that starts with the key and ends in a quote wins. A missing or unreadable
    // file yields no lines and falls through to ~/Desktop.
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_DESKTOP_DIR=\"";
        // A line `XDG_DESKTOP_DIR=""` passes these tests and yields "". MakeShortcut refuses an
        // empty folder, so the desktop's copy is then skipped.
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line.back() == '"') {
            return ExpandHome(line.substr(key.size(), line.size() - key.size() - 1), home);
        }
    }
    return home.empty() ? "" : platform::JoinPath(home, "Desktop");
}

std::string ApplicationsFolder() {
    return platform::JoinPath(platform::UserDataFolder(), "applications");
}

// Example: `C:\a b%` first becomes `"C:\\a b%"` with its backslash escaped for the Exec quoting.
// EscapeStringValue then doubles both backslashes to four, and the '%' is doubled last. The result
// is `"C:\\\\a b%%"`. The order matters: a reader undoes the string escapes before it splits the
// quoted arguments.
std::string QuoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    // Field codes start with '%': a literal one is doubled.
    std::string out;
    for (char c : EscapeStringValue(quoted)) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

bool MakeShortcut(const std::string& target, const std::string& folder, const std::string& linkName,
                  const std::string& secondTarget, int hotKey, const std::string& description, int showCommand) {
    (void)hotKey;       // desktop entries have no hot keys
    (void)showCommand;  // nor a window state
    // CreateDesktopShortcut passes the same path as both targets, so `program` is that path.
    std::string program = secondTarget.empty() ? target : secondTarget;
    struct stat st {};
    // The folder must already exist as a directory, because nothing here creates it. A missing
    // folder returns false before any file is touched.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    // GameCommand may put wine in front of the program. Each argument is quoted on its own and
    // joined with single blanks.
    std::vector<std::string> command = GameCommand(program);
    std::string exec;
    for (const std::string& arg : command) {
        exec += (exec.empty() ? "" : " ") + QuoteExecArgument(arg);
    }
    std::string::size_type slash = program.find_last_of('/');
    // "/opt/g/play.exe" gives "/opt/g", "/play.exe" gives "/" (slash at index 0), and "play.exe"
    // with no slash gives "".
    std::string workDir = slash == 0 ? "/" : program.substr(0, slash == std::string::npos ? 0 : slash);
    // "Orvandel Online.desktop" gives "Orvandel Online". Without ".desktop", rfind returns npos
    // and the whole link name is kept.
    std::string name = linkName.substr(0, linkName.rfind(".desktop"));
    // A comment that repeats the name says nothing (and validators warn about it).
    bool comment = !description.empty() && description != name;
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=" +
                       EscapeStringValue(name) + "\n" +
                       (comment ? "Comment=" + EscapeStringValue(description) + "\n" : "") + "Icon=" + kGameIconName +
                       "\n"
                       "Exec=" +
                       exec +
                       "\n"
                       // The menu hides the entry once its program (wine, or the game) is gone.
                       "TryExec=" +
                       EscapeStringValue(command.front()) +
                       "\n"
                       "Path=" +
                       EscapeStringValue(workDir) +
                       "\n"
                       "Terminal=false\n"
                       "Categories=Game;\n";
    // The file mode 0755 makes the entry executable. ReplaceFileContents' result is the function's
    // result.
    return platform::ReplaceFileContents(platform::JoinPath(folder, linkName), text, 0755);
}

bool CreateDesktopShortcut(const std::string& installFolder) {
    // The icon is written first so the entries' Icon= name already resolves when the entries
    // appear. Its result is not checked.
    InstallGameIcon();
    std::string linkName = std::string(kShortcutName) + ".desktop";
    std::string target = GameProgramPath(installFolder);
    // The application menu's entry, then the desktop's copy.
    std::error_code ec;
    // The menu folder is created so that it passes MakeShortcut's directory check. Both the
    // creation error and the menu entry's result are ignored.
    std::filesystem::create_directories(ApplicationsFolder(), ec);
    MakeShortcut(target, ApplicationsFolder(), linkName, target, 0, kShortcutName, 1);
    std::string desktop = DesktopFolder();
    // The desktop folder is not created here. If it is missing, MakeShortcut returns false, and
    // neither the trust mark nor the log line happens.
    if (MakeShortcut(target, desktop, linkName, target, 0, kShortcutName, 1)) {
        MarkDesktopEntryTrusted(platform::JoinPath(desktop, linkName));
        platform::DebugPrint("创建成功\n");
    }
    return true;
}

}  // namespace workflow

namespace workflow {

std::vector<std::string> RemoveDesktopShortcut(const std::string& installFolder) {
    std::vector<std::string> removed;
    const std::string linkName = std::string(kShortcutName) + ".desktop";
    const std::string program = GameProgramPath(installFolder);
    // For "/opt/g/play.exe" this is "\nPath=/opt/g\n", the Path= line MakeShortcut writes for that
    // program. Entries of an install in another folder do not contain it.
    const std::string folderLine = "\nPath=" + EscapeStringValue(program.substr(0, program.find_last_of('/'))) + "\n";
    bool othersLeft = false;
    // The menu folder is checked first, then the desktop. An empty desktop folder (no HOME) is
    // skipped.
    for (const std::string& folder : {ApplicationsFolder(), DesktopFolder()}) {
        if (folder.empty()) continue;
        const std::string path = platform::JoinPath(folder, linkName);
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that does not match, or one that cannot be unlinked, counts as another entry
        // left. A missing file does not.
        if (text.find(folderLine) != std::string::npos && ::unlink(path.c_str()) == 0) {
            removed.push_back(path);
        } else {
            othersLeft = true;
        }
    }
    // Icons are deleted only when no entry of the shortcut name is left in either folder. Only the
    // icons actually unlinked are reported.
    if (!othersLeft) {
        for (int size : GameIconSizes()) {
            const std::string icon = GameIconPath(size);
            if (::unlink(icon.c_str()) == 0) removed.push_back(icon);
        }
    }
    return removed;
}

}  // namespace workflow
