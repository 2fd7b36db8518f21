/*
 * Fetches the package list and the packages it names through the down engine, and turns the
 * engine's disk failures into a message. FetchPackageList has to run first. It fills the
 * PackageSet's entry lists and MiB totals. FetchArchive and FetchDataPackages then turn those
 * entry lists into "\r\n"-ended URL lines under a base URL. Before downloading, each of them
 * checks any package already on disk against its listed digest, keeping it and reporting its
 * listed size or deleting it, and hands the engine the listed sizes. FetchHighWater keeps, for
 * each file kind, the furthest byte count reported, so bytes fetched a second time do not count as
 * progress.
 */
#include "workflow/package_fetch.h"

#include <unistd.h>

#include <set>

#include "down/down_api.h"
#include "platform/debug_log.h"
#include "verify/file_digest.h"
#include "workflow/package_list.h"

namespace workflow {
namespace {

// Bytes per MiB, used to turn listed byte sizes into the set's MiB totals.
constexpr double kMiB = 1048576.0;

// Appends each entry to baseUrl and ends it with "\r\n": base "B/" and entries {"3/x", "4/y"} give
// "B/3/x\r\nB/4/y\r\n". An empty entry list gives an empty string.
std::string UrlList(const std::string& baseUrl, const std::vector<std::string>& entries) {
    std::string list;
    for (const std::string& entry : entries) {
        list += baseUrl + entry + "\r\n";
    }
    return list;
}

// The path the file is served under: serverFolder 7 and name "data.vpk" give "7/data.vpk".
std::string Entry(const PackageRecord& record) {
    return std::to_string(record.serverFolder) + "/" + record.name;
}

// A package already on disk: its listed size when intact, otherwise it is deleted so the
// download starts it afresh.
void VerifyOnDisk(const PackageSet& list, const std::string& path, const char* name, double* verified) {
    // With no file there, `verified` keeps whatever the caller put in it and nothing is deleted.
    if (::access(path.c_str(), F_OK) != 0) {
        return;
    }
    std::optional<std::uint32_t> digest = verify::ReadFileDigest(path);
    // A digest that cannot be read counts as a mismatch, so that file is deleted too.
    if (digest && *digest == ListedDigest(list.packages, name)) {
        *verified = ListedSize(list.packages, name);
    } else {
        ::unlink(path.c_str());
    }
}

// The listed sizes of `names`: a host offering another size has another file, whose bytes must
// never be joined to what another host sent.
down::ExpectedSizes ListedSizes(const PackageSet& list, const std::vector<std::string>& names) {
    down::ExpectedSizes sizes;
    for (const std::string& name : names) {
        const double size = ListedSize(list.packages, name.c_str());
        // A size of 0, whether the name is unlisted or listed as empty, is left out, so the engine
        // gets no expected size for that name.
        if (size > 0) sizes[name] = static_cast<std::int64_t>(size);
    }
    return sizes;
}

}  // namespace

bool PackageListComplete(const std::vector<PackageRecord>& records) {
    // The cheap checks run before the duplicate scan.
    if (!PackageListUsable(records) || FindListed(records, kArchiveName) == nullptr) {
        return false;
    }
    std::set<std::string> names;
    for (const PackageRecord& record : records) {
        // insert reports false for a name already seen, and one repeated name makes the whole list
        // incomplete.
        if (!names.insert(record.name).second) return false;
    }
    return true;
}

ListOutcome FetchPackageList(PackageSet& list, const std::string& urlList, const std::string& folder,
                             std::uint64_t stopGroup, down::TransferFailure* failure) {
    // Preset so that the early returns also leave a defined reason.
    if (failure != nullptr) *failure = down::TransferFailure::kOther;
    if (urlList.empty() || folder.empty()) {
        return ListOutcome::kNotFetched;
    }
    // The engine keeps a file of the right length: a list of another version must not pass for this one.
    const std::string listPath = folder + "/" + kPackageListFileName;
    ::unlink(listPath.c_str());
    ::unlink((listPath + ".kv!").c_str());
    // Only the engine result 1 counts as fetched. This step has no progress window and uses the
    // list's own task id.
    if (down::DownloadFiles(urlList.c_str(), folder.c_str(), nullptr, kListTaskId, stopGroup, failure) != 1) {
        return ListOutcome::kNotFetched;
    }
    // Reset only after a successful download, so a kNotFetched return leaves the caller's previous
    // list untouched.
    list = PackageSet{};
    ReadPackageListFile(folder, list.packages);
    if (!PackageListComplete(list.packages)) {
        // An unusable list leaves no records, empty entry lists and zero totals.
        list.packages.clear();
        return ListOutcome::kUnusable;
    }
    std::set<std::string> listed;
    for (const PackageRecord& record : list.packages) {
        // The first record of a name is the one the look-ups find; a later one is not fetched.
        if (!listed.insert(record.name).second) {
            platform::DebugLog("%s: %s listed again, ignored", kPackageListFileName, record.name.c_str());
            continue;
        }
        if (record.name == kArchiveName) {
            // The archive's size is assigned while the data sizes are summed: an archive of
            // 3145728 bytes gives archiveMiB 3.0.
            list.archiveMiB = record.size / kMiB;
            list.archiveEntries.push_back(Entry(record));
        } else {
            list.dataMiB += record.size / kMiB;
            list.dataEntries.push_back(Entry(record));
        }
    }
    // The total that progress is measured against.
    list.totalMiB = list.archiveMiB + list.dataMiB;
    return ListOutcome::kFetched;
}

int FetchArchive(const PackageSet& list, const std::string& folder, const std::string& baseUrl,
                 platform::WindowHandle window, int id, std::string* archivePath, double* verified,
                 std::uint64_t stopGroup, down::TransferFailure* failure) {
    std::string urls = UrlList(baseUrl, list.archiveEntries);
    *archivePath = folder + "/" + kArchiveName;
    // Runs before the download, so a mismatched archive is already gone when the engine starts.
    VerifyOnDisk(list, *archivePath, kArchiveName, verified);
    const down::ExpectedSizes sizes = ListedSizes(list, {kArchiveName});
    // The download is started even when the archive on disk was verified.
    return down::DownloadFiles(urls.c_str(), folder.c_str(), window, id, stopGroup, failure, &sizes);
}

int FetchDataPackages(const PackageSet& list, const std::string& folder, const std::string& baseUrl,
                      platform::WindowHandle window, int id, std::string* artPath, std::string* dataPath,
                      double* verifiedArt, double* verifiedData, std::uint64_t stopGroup,
                      down::TransferFailure* failure) {
    // Returns -1 before any output path is written.
    if (folder.empty() || baseUrl.empty() || window == nullptr) {
        return -1;
    }
    std::string urls = UrlList(baseUrl, list.dataEntries);
    *artPath = folder + kArtName;
    *dataPath = folder + kDataName;
    VerifyOnDisk(list, *artPath, kArtName, verifiedArt);
    VerifyOnDisk(list, *dataPath, kDataName, verifiedData);
    // Both values must be nonzero. If a file is absent, the value the caller passed in counts
    // unchanged.
    if (*verifiedArt != 0 && *verifiedData != 0) {
        return 2;
    }
    const down::ExpectedSizes sizes = ListedSizes(list, {kArtName, kDataName});
    return down::DownloadFiles(urls.c_str(), folder.c_str(), window, id, stopGroup, failure, &sizes);
}

std::string DownloadDiskFailureText(down::TransferFailure failure, const std::string& folder,
                                    const std::string& fileName) {
    // Failures that are not disk failures give an empty text.
    if (!down::IsDiskFailure(failure)) return {};
    std::string path = folder;
    // A separator is added only when it is missing: folder "/tmp/x" and "art.vpk" give
    // "/tmp/x/art.vpk". An empty folder gives just the file name.
    if (!path.empty() && path.back() != '/') path += '/';
    return "Downloading " + fileName + " stopped at " + path + fileName + ": " + down::DiskFailureText(failure) + ".";
}

bool FetchHighWater::Advance(int kind, std::int64_t bytesDone) {
    // The first time a kind is seen it starts at 0, so any positive count advances it, while 0 or
    // a negative count never does.
    auto [at, added] = furthest_.try_emplace(kind, 0);
    // A repeated count is not progress.
    if (bytesDone <= at->second) return false;
    at->second = bytesDone;
    return true;
}

}  // namespace workflow
