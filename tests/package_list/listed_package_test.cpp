/*
 * Checks the record lookups by package name and the package check that takes a listed set. The
 * shared records repeat one name in two letter cases and again under a folder, so the lookups'
 * case rule and first-match rule both show.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/temp_dir.h"
#include "verify/file_digest.h"
#include "verify/package_check.h"
#include "workflow/package_list.h"

namespace {

using workflow::PackageRecord;

const std::vector<PackageRecord> kRecords = {
    {"", "art.vpk", "", 1048576.0, 0x1A2B3C4D, 7},
    {"", "ART.VPK", "", 5.0, 5, 1},
    {"\\x", "art.vpk", "", 2.0, 2, 2},
};

TEST(ListedValues, FirstRecordOfTheNameCaseSensitive) {
    // The third record has the same name under folder \x but is never reached, because the first
    // record of a name wins.
    EXPECT_EQ(workflow::ListedDigest(kRecords, "art.vpk"), 0x1A2B3C4Du);
    EXPECT_EQ(workflow::ListedSize(kRecords, "art.vpk"), 1048576.0);
    EXPECT_EQ(workflow::ListedDigest(kRecords, "ART.VPK"), 5u);
    // A name that differs only in letter case matches nothing, so the digest reads as 0.
    EXPECT_EQ(workflow::ListedDigest(kRecords, "Art.vpk"), 0u);
    EXPECT_EQ(workflow::ListedSize(kRecords, "data.vpk"), 0.0);
    EXPECT_EQ(workflow::FindListed(kRecords, "data.vpk"), nullptr);
}

TEST(ListedValues, CheckPackageFileReadsTheList) {
    testsupport::TempDir dir;
    const std::string bytes = testsupport::PatternBytes(100000, 9);
    // The bytes are stored under the name with ".kv!" appended, while the check below is given the
    // bare name's path. The expected digest comes from a reference file holding identical bytes.
    testsupport::WriteFile(dir / "data.vpk.kv!", bytes);
    const std::vector<PackageRecord> records = {
        {"", "data.vpk", "", 100000.0, 0, 1},
        {"", "art.vpk", "", 3.0, 0, 1},
    };
    std::vector<PackageRecord> listed = records;
    testsupport::WriteFile(dir / "reference", bytes);
    listed[0].digest = verify::FileDigest((dir / "reference").string());

    const auto path = (dir / "data.vpk").string();
    EXPECT_FALSE(verify::CheckPackageFile("other.vpk", path, workflow::ListedPackages(listed)));
    EXPECT_TRUE(verify::CheckPackageFile("data.vpk", path, workflow::ListedPackages(listed)));
    // The unmodified records list digest 0, which does not match the bytes, so the same file
    // fails.
    EXPECT_FALSE(verify::CheckPackageFile("data.vpk", path, workflow::ListedPackages(records)));
}

}  // namespace
