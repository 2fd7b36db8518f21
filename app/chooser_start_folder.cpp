#include "app/chooser_start_folder.h"

#include <QDir>
#include <filesystem>
#include <system_error>

namespace app {

QString ChooserStartFolder(const QString& text) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(text.toStdString()).lexically_normal();
    // A relative text would be taken from the program's own folder, which means nothing to the player.
    if (!folder.is_absolute()) return QDir::homePath();
    for (;;) {
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return QString::fromStdString(folder.string());
        if (!folder.has_relative_path()) return QDir::homePath();
        folder = folder.parent_path();
    }
}

}  // namespace app
