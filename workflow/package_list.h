#pragma once
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "verify/package_check.h"

namespace workflow {

inline constexpr char kPackageListFileName[] = "checkdownloadlist.dat";
// Shown (caption "tips") when a fetched list holds too few records to be a real list.
inline constexpr char kChecklistErrorText[] = "checklist error";

// Limits of the list format; a line or field at the limit or over it is skipped, never cut.
inline constexpr std::size_t kMaxListLineBytes = 10240;
inline constexpr std::size_t kMaxListFieldChars = 256;
inline constexpr std::size_t kMaxListFolderPath = 4096;
// A list file longer than this is refused whole: a real list is a few KiB.
inline constexpr std::size_t kMaxPackageListBytes = 4u << 20;
// The largest size a double holds exactly.
inline constexpr std::int64_t kMaxListedSize = std::int64_t{1} << 53;

// One file line of the package list.
struct PackageRecord {
    std::string folder;  // "\\a\\b" chain of the folder lines above it; empty at depth 0
    std::string name;    // a plain file name
    std::string info;
    double size = 0.0;              // bytes
    std::uint32_t digest = 0;       // FileDigest of the file
    std::int32_t serverFolder = 0;  // the file is served as "<serverFolder>/<name>"

    bool operator==(const PackageRecord&) const = default;
};

// Appends the records of a package list read from `in`. Lines that are not valid file or folder
// lines are skipped with a debug log line naming the line number and the reason.
void ParsePackageList(std::istream& in, std::vector<PackageRecord>& records);

// Appends the records of `folder`/"checkdownloadlist.dat", opened below the folder without
// following a link. Nothing happens for an empty folder; an absent list is created empty and
// yields no records; a list over kMaxPackageListBytes (or a link) yields none, with a log line.
void ReadPackageListFile(const std::string& folder, std::vector<PackageRecord>& records);

// A list of two records or fewer is not usable: the fetch shows kChecklistErrorText and fails.
bool PackageListUsable(const std::vector<PackageRecord>& records);

// A name that can only land inside the folder it is put in: not empty, not "." or "..", no path
// separator, no control character, no bracket, under kMaxListFieldChars bytes.
bool IsPlainFileName(std::string_view name);

// The first record with `name` (case-sensitive), or null.
const PackageRecord* FindListed(const std::vector<PackageRecord>& records, std::string_view name);
// Its digest, 0 when the list does not hold the name.
std::uint32_t ListedDigest(const std::vector<PackageRecord>& records, std::string_view name);
// Its size in bytes, 0.0 when the list does not hold the name.
double ListedSize(const std::vector<PackageRecord>& records, std::string_view name);

// The look-up CheckPackageFile takes, over `records` (which must outlive it).
verify::PackageLookup ListedPackages(const std::vector<PackageRecord>& records);

}  // namespace workflow
