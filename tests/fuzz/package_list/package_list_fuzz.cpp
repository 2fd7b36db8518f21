// The package list parser: the list comes from a download host.
#include <sstream>

#include "tests/fuzz/fuzz_kit.h"
#include "workflow/package_list.h"

using fuzzkit::Require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::QuietDebugSink();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in{std::string(fuzzkit::Text(data, size))};
    std::vector<workflow::PackageRecord> records;
    workflow::ParsePackageList(in, records);
    for (const auto& record : records) {
        Require(workflow::IsPlainFileName(record.name), "a listed name can only land inside its folder");
        Require(record.info.size() < workflow::kMaxListFieldChars, "a field stays under its limit");
        Require(record.size >= 0 && record.size <= static_cast<double>(workflow::kMaxListedSize), "a size is a size");
        Require(record.folder.size() <= workflow::kMaxListFolderPath, "the folder chain stays bounded");
        Require(workflow::FindListed(records, record.name) != nullptr, "every record can be found by its name");
    }
    return 0;
}
