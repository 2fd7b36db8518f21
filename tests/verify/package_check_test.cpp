/*
 * Tests CheckPackageFile, which judges a package at its final path against the listed digest and
 * size and can promote a temporary file into place. Each table case lays down up to three files:
 * the final path, that path with ".kv!", and that path with ".kv$". It then runs the check and
 * compares both the verdict and everything left on disk. The lookup is a lambda over a fixed map,
 * so any name absent from the map is unlisted.
 */
#include "verify/package_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"
#include "verify/file_digest.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kGood = PatternBytes(70000, 3);
// kBad has the listed length, so only its digest tells it apart; kShort is a prefix of the wrong
// size.
const std::string kBad = PatternBytes(70000, 4);  // listed size, other digest
const std::string kShort = kGood.substr(0, 1000);

std::uint32_t DigestOf(const std::string& bytes) {
    TempDir dir;
    WriteFile(dir / "x", bytes);
    return verify::FileDigest((dir / "x").string());
}

verify::PackageLookup Listing() {
    std::map<std::string, verify::ListedPackage> list = {
        {"art.vpk", {DigestOf(kGood), static_cast<double>(kGood.size())}},
        {"empty.vpk", {0, 0.0}},  // a listed empty package
    };
    // The map is captured by value, so the returned lookup stays valid after Listing returns; each
    // call returns a copy of the entry or nullopt.
    return [list](const std::string& name) -> std::optional<verify::ListedPackage> {
        auto it = list.find(name);
        return it == list.end() ? std::nullopt : std::optional(it->second);
    };
}

// Contents of the final, temporary and leftover files; nullopt means absent.
struct Files {
    std::optional<std::string> finished, temporary, leftover;
};

struct CheckCase {
    const char* title;
    const char* name;
    Files before;
    bool passes;
    Files after;
};

// Per the table, a present final file is judged alone and the other two files are left as they
// were. With no final file, a temporary file of exactly the listed size is renamed into place and
// the leftover removed, even when its digest then fails. A temporary file of the wrong size, or
// under an unlisted name, stays where it is.
const CheckCase kCases[] = {
    {"final file intact", "art.vpk", {kGood, {}, {}}, true, {kGood, {}, {}}},
    {"final file present: temporary files never looked at",
     "art.vpk",
     {kGood, kGood, "old"},
     true,
     {kGood, kGood, "old"}},
    {"final file present, short temporary file left alone", "art.vpk", {kGood, kShort, {}}, true, {kGood, kShort, {}}},
    {"final file with another digest", "art.vpk", {kBad, {}, {}}, false, {kBad, {}, {}}},
    {"complete temporary file promoted", "art.vpk", {{}, kGood, "old"}, true, {kGood, {}, {}}},
    {"complete temporary file with another digest promoted and failed",
     "art.vpk",
     {{}, kBad, {}},
     false,
     {kBad, {}, {}}},
    {"temporary file of the wrong size left alone", "art.vpk", {{}, kShort, "old"}, false, {{}, kShort, "old"}},
    {"nothing on disk", "art.vpk", {{}, {}, {}}, false, {{}, {}, {}}},
    {"unknown name, empty final file", "other.vpk", {"", {}, {}}, false, {"", {}, {}}},
    {"unknown name, empty temporary file not promoted", "other.vpk", {{}, "", {}}, false, {{}, "", {}}},
    {"listed empty package promoted", "empty.vpk", {{}, "", {}}, true, {"", {}, {}}},
};

// An absent value means the file is simply not created.
void Put(const fs::path& path, const std::optional<std::string>& bytes) {
    if (bytes) {
        WriteFile(path, *bytes);
    }
}

std::optional<std::string> Get(const fs::path& path) {
    return fs::exists(path) ? std::optional(ReadFile(path)) : std::nullopt;
}

TEST(CheckPackageFile, FinalTemporaryAndLeftoverFiles) {
    const verify::PackageLookup listing = Listing();
    for (const CheckCase& c : kCases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const fs::path finished = dir / "pkg";
        Put(finished, c.before.finished);
        Put(dir / "pkg.kv!", c.before.temporary);
        Put(dir / "pkg.kv$", c.before.leftover);

        EXPECT_EQ(verify::CheckPackageFile(c.name, finished.string(), listing), c.passes);
        EXPECT_EQ(Get(finished), c.after.finished);
        EXPECT_EQ(Get(dir / "pkg.kv!"), c.after.temporary);
        EXPECT_EQ(Get(dir / "pkg.kv$"), c.after.leftover);
    }
}

TEST(CheckPackageFile, FileThatCannotBeReadNeverMatchesAListedZero) {
    TempDir dir;
    fs::create_directory(dir / "pkg");
    // A directory at the final path cannot be read, and FileDigest gives 0 for that. The check
    // must still not take this 0 as matching the listed digest 0 and size 0 of "empty.vpk".
    EXPECT_FALSE(verify::CheckPackageFile("empty.vpk", (dir / "pkg").string(), Listing()));
}

TEST(CheckPackageFile, EmptyArgumentsFail) {
    TempDir dir;
    WriteFile(dir / "pkg", kGood);
    // An empty name, an empty path or a null lookup each fails, and the last line shows the file
    // was not changed.
    EXPECT_FALSE(verify::CheckPackageFile("", (dir / "pkg").string(), Listing()));
    EXPECT_FALSE(verify::CheckPackageFile("art.vpk", "", Listing()));
    EXPECT_FALSE(verify::CheckPackageFile("art.vpk", (dir / "pkg").string(), nullptr));
    EXPECT_EQ(ReadFile(dir / "pkg"), kGood);
}

}  // namespace
