/*
 * Installs the game's icon at each of the listed sizes into the user's hicolor theme. The PNG data
 * comes from the program's resources, and GameIconPath gives the same paths that
 * RemoveDesktopShortcut deletes.
 */
#include "workflow/game_icon.h"

#include <filesystem>

#include "platform/config_folder.h"
#include "platform/file_replace.h"
#include "res/resources.h"

namespace workflow {

const char* const kGameIconName = "orvandel-online";

std::vector<int> GameIconSizes() {
    return {16, 24, 32, 48, 64, 128, 256};
}

std::string GameIconPath(int size) {
    std::string folder = std::to_string(size) + "x" + std::to_string(size);
    return platform::JoinPath(platform::UserDataFolder(),
                              "icons/hicolor/" + folder + "/apps/" + kGameIconName + ".png");
}

bool InstallGameIcon() {
    bool all = true;
    for (int size : GameIconSizes()) {
        std::span<const std::uint8_t> png = res::FindResource("ICON", size);
        std::string path = GameIconPath(size);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        // `all` is ANDed last, so every size is still written after an earlier failure. A missing
        // resource, a failed folder creation or a failed write makes the result false.
        all = !png.empty() && !ec &&
              platform::ReplaceFileContents(path, {reinterpret_cast<const char*>(png.data()), png.size()}, 0644) && all;
    }
    return all;
}

}  // namespace workflow
