/*
 * Keeps a one-line record, beside the installer's log, of the absolute folder the game was last
 * installed in, so maintenance commands run without a folder can find it. RecordInstall writes it
 * only when a manifest can be opened under the folder's tmp_download. RecordedInstallFolder reads
 * it back and refuses anything not shaped as written. ForgetInstall deletes it only when it names
 * the given folder, comparing both in the same absolute, '/'-ended form.
 */
#include "workflow/install_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/beneath.h"
#include "platform/debug_log.h"
#include "platform/file_replace.h"
#include "workflow/install_folder.h"
#include "workflow/install_manifest.h"

namespace workflow {
namespace {

// A folder name longer than this is not one the installer wrote.
constexpr std::size_t kMaxRecordBytes = 8192;

}  // namespace

// With the log at /a/b/debug.txt, the record is /a/b/installed. With no log path there is no
// record path, and every function below then does nothing.
std::string InstallRecordPath() {
    // Beside the installer's log.
    const std::string log = platform::DefaultDebugFilePath();
    if (log.empty()) return "";
    return std::filesystem::path(log).parent_path().string() + "/installed";
}

bool RecordInstall(const std::string& installFolder) {
    const std::string path = InstallRecordPath();
    if (path.empty() || installFolder.empty()) return false;
    // Only a finished install, one with its manifest, is worth finding again.
    platform::UniqueFd root = platform::OpenFolder(installFolder);
    // The manifest is opened through the folder's descriptor, not by a plain path.
    if (!root || !platform::OpenBeneath(root.Get(), std::string("tmp_download/") + kManifestFileName, O_RDONLY)) {
        return false;
    }
    std::error_code ec;
    // Made absolute and '/'-ended so it compares equal to what RecordedInstallFolder returns. For
    // example, "games/m" run from /home/u becomes "/home/u/games/m/".
    std::string folder = WithSeparator(std::filesystem::absolute(installFolder, ec).string());
    if (ec) return false;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A failure here is not checked; the write below fails instead and gives false.
    std::filesystem::create_directories(parent, ec);
    ::chmod(parent.c_str(), 0700);
    return platform::ReplaceFileContents(path, folder + "\n", 0600);
}

std::string RecordedInstallFolder() {
    const std::string path = InstallRecordPath();
    if (path.empty()) return "";
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // Asking for one byte more than the limit shows an oversized file without reading all of it. A
    // missing file reads 0 bytes and fails the size check below.
    text.resize(kMaxRecordBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Whole, as written: an absolute folder, one line end, nothing else.
    if (text.size() > kMaxRecordBytes || text.size() < 3 || text.back() != '\n' || text.front() != '/') return "";
    text.pop_back();
    // An embedded NUL would cut the path short when it is handed to the system.
    if (text.find('\0') != std::string::npos) return "";
    return WithSeparator(text);
}

void ForgetInstall(const std::string& installFolder) {
    const std::string recorded = RecordedInstallFolder();
    std::error_code ec;
    const std::string folder = WithSeparator(std::filesystem::absolute(installFolder, ec).string());
    // With no record, or a record naming another folder, nothing is removed.
    if (!recorded.empty() && recorded == folder) ::unlink(InstallRecordPath().c_str());
}

}  // namespace workflow
