#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "verify/growing_digest.h"

namespace verify {

// What the package list says about one file.
struct ListedPackage {
    std::uint32_t digest = 0;
    double size = 0.0;  // bytes
};

// Looks a file name up in the package list (case-sensitive); empty when the list does not hold it.
using PackageLookup = std::function<std::optional<ListedPackage>(const std::string& name)>;

// The downloader writes into `finalPath` + ".kv!"; a ".kv$" file is a leftover of older runs.
inline constexpr char kTemporarySuffix[] = ".kv!";
inline constexpr char kLeftoverSuffix[] = ".kv$";

// True when the package `name` is complete and intact at `finalPath`: the final file exists and
// its FileDigest equals the listed digest. When only the temporary file exists and has the listed
// size, it is promoted to the final name (the leftover file removed) and then checked. A final
// file present means the temporary file is never looked at. A name the list does not hold never
// passes.
bool CheckPackageFile(const std::string& name, const std::string& finalPath, const PackageLookup& listed);

// The same, taking the digest `grown` made while the file downloaded when it vouches for the file
// and equals the listed one; in every other case the file is read whole, and that decides.
bool CheckPackageFile(const std::string& name, const std::string& finalPath, const PackageLookup& listed,
                      const GrowingFileDigest* grown);

}  // namespace verify
