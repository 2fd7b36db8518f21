/*
 * Looks packages up by name in a fetched list, each lookup scanning the records in order.
 */
#include "workflow/package_list.h"

namespace workflow {

// With duplicate names the first record wins; no match gives null.
const PackageRecord* FindListed(const std::vector<PackageRecord>& records, std::string_view name) {
    for (const PackageRecord& record : records) {
        if (record.name == name) {
            return &record;
        }
    }
    return nullptr;
}

// An unlisted name gives a digest of 0.
std::uint32_t ListedDigest(const std::vector<PackageRecord>& records, std::string_view name) {
    const PackageRecord* record = FindListed(records, name);
    return record ? record->digest : 0;
}

// An unlisted name gives a size of 0.
double ListedSize(const std::vector<PackageRecord>& records, std::string_view name) {
    const PackageRecord* record = FindListed(records, name);
    return record ? record->size : 0.0;
}

verify::PackageLookup ListedPackages(const std::vector<PackageRecord>& records) {
    // The lookup captures `records` by reference, so that vector must outlive it; an unlisted name
    // gives nullopt.
    return [&records](const std::string& name) -> std::optional<verify::ListedPackage> {
        const PackageRecord* record = FindListed(records, name);
        if (record == nullptr) {
            return std::nullopt;
        }
        return verify::ListedPackage{record->digest, record->size};
    };
}

}  // namespace workflow
