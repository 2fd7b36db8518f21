/*
 * Writes the agreement page's files from the program's resources into a folder, each through a
 * temporary file that is then renamed over the target. WriteAgreementFiles checks the folder
 * first, then calls WriteResourceToFile once per kAgreementFiles entry, in table order, and counts
 * the successes.
 */
#include "app/agreement_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/debug_log.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "res/resources.h"
#include "skin/agreement_folder.h"

namespace app {
bool WriteResourceToFile(int id, std::string_view type, const std::string& path) {
    const auto bytes = res::FindResource(type, id);
    if (bytes.data() == nullptr) return false;
    // mkstemp replaces the six X's in place and creates the file new, so temp then holds the real
    // name.
    std::string temp = path + ".XXXXXX";
    platform::UniqueFd fd(::mkstemp(temp.data()));
    if (!fd) return false;
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const bool written = platform::WriteAll(fd.Get(), data) && ::fchmod(fd.Get(), 0644) == 0;
    const bool closed = ::close(fd.Release()) == 0;
    // rename swaps in the complete file in one step; on any failure the temporary file is removed
    // instead.
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

int WriteAgreementFiles(const std::string& folder) {
    if (!skin::IsPrivateFolder(folder)) {
        platform::DebugLog("agreement folder %s is not a private folder of this user; the page is not written",
                           folder.c_str());
        return 0;
    }
    int written = 0;
    for (const AgreementFile& file : kAgreementFiles) {
        if (WriteResourceToFile(file.id, file.type, folder + file.name)) ++written;
    }
    return written;
}

}  // namespace app
