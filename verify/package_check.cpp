#include "verify/package_check.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/debug_log.h"
#include "verify/file_digest.h"

namespace verify {
namespace {

// How long the check waits for the digest taken during the download to get to the file's end;
// past that, reading the file itself is no slower.
constexpr std::chrono::seconds kGrownWait{5};

bool DigestMatches(const std::string& name, const std::string& path, std::uint32_t listed,
                   const GrowingFileDigest* grown) {
    // Only a match counts: anything else is decided by reading the file.
    if (grown != nullptr) {
        if (grown->DigestOf(path, kGrownWait) == listed) {
            platform::DebugLog("check %s: digested during the download", name.c_str());
            return true;
        }
        platform::DebugLog("check %s: the digest taken during the download does not vouch for it, reading it whole",
                           name.c_str());
    }
    // A file that cannot be read has no digest: it must not match a listed 0.
    const std::optional<std::uint32_t> digest = ReadFileDigest(path);
    if (!digest) {
        platform::DebugLog("check %s: file cannot be read", name.c_str());
        return false;
    }
    if (*digest != listed) {
        platform::DebugLog("check %s: digest %08X, listed %08X", name.c_str(), *digest, listed);
        return false;
    }
    return true;
}

// Renames a complete temporary file to the final name; false when it could not be moved.
bool Promote(const std::string& name, const std::string& temporary, const std::string& finalPath) {
    const std::string leftover = finalPath + kLeftoverSuffix;
    if (::unlink(leftover.c_str()) != 0 && errno != ENOENT) {
        platform::DebugLog("check %s: cannot remove leftover: %s", name.c_str(),
                           std::generic_category().message(errno).c_str());
    }
    if (std::rename(temporary.c_str(), finalPath.c_str()) != 0) {
        platform::DebugLog("check %s: cannot promote temporary file: %s", name.c_str(),
                           std::generic_category().message(errno).c_str());
        return false;
    }
    return true;
}

}  // namespace

bool CheckPackageFile(const std::string& name, const std::string& finalPath, const PackageLookup& listed) {
    return CheckPackageFile(name, finalPath, listed, nullptr);
}

bool CheckPackageFile(const std::string& name, const std::string& finalPath, const PackageLookup& listed,
                      const GrowingFileDigest* grown) {
    if (name.empty() || finalPath.empty() || !listed) {
        return false;
    }
    const std::optional<ListedPackage> package = listed(name);
    if (!package) {
        platform::DebugLog("check %s: not in the package list", name.c_str());
        return false;
    }

    struct stat info {};
    if (::stat(finalPath.c_str(), &info) == 0) {
        return DigestMatches(name, finalPath, package->digest, grown);
    }
    const std::string temporary = finalPath + kTemporarySuffix;
    if (::stat(temporary.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    if (static_cast<double>(info.st_size) != package->size) {
        platform::DebugLog("check %s: temporary file has %lld of %.0f bytes", name.c_str(),
                           static_cast<long long>(info.st_size), package->size);
        return false;
    }
    return Promote(name, temporary, finalPath) && DigestMatches(name, finalPath, package->digest, grown);
}

}  // namespace verify
