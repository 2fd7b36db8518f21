#include "extract/entry_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::IsContainedLinkTarget;
using extract::IsContainedPath;
using extract::ResolvesInside;
using extract::StoredPath;

TEST(StoredPath, NamesNamelessEntriesAndReadsWindowsSeparators) {
    struct Case {
        const char* name;
        const char* stored;
    } cases[] = {
        {"", "[Content]"},
        {"a/b/c.txt", "a/b/c.txt"},
        {"a\\b\\c.txt", "a/b/c.txt"},
        {"folder/", "folder"},
        {"folder//", "folder"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredPath(c.name), c.stored) << c.name;
    }
}

TEST(IsContainedPath, RefusesAbsolutePathsAndParentSteps) {
    struct Case {
        const char* path;
        bool inside;
    } cases[] = {
        {"a.txt", true},          {"a/b/c", true},         {"./a", true},         {"a..b/c..", true},
        {"[Content]", true},      {"../x", false},         {"a/../../x", false},  {"a/..", false},
        {"..", false},            {"/tmp/x", false},       {"/", false},          {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsContainedPath(c.path), c.inside) << c.path;
    }
}

TEST(IsContainedLinkTarget, ResolvesAgainstTheLinksOwnFolder) {
    struct Case {
        const char* link;
        const char* target;
        bool inside;
    } cases[] = {
        {"lnk", "a/b/f.txt", true},  {"a/lnk", "../b", true},   {"a/b/lnk", "../../c", true},
        {"lnk", ".", true},          {"lnk", "..", false},      {"a/lnk", "../../x", false},
        {"lnk", "/etc/passwd", false}, {"lnk", "", false},      {"a/lnk", "b/../../../x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsContainedLinkTarget(c.link, c.target), c.inside) << c.link << " -> " << c.target;
    }
}

TEST(ResolvesInside, FollowsLinksAlreadyOnDisk) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "out" / "sub");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir / "out" / "away");
    fs::create_directory_symlink("sub", dir / "out" / "near");
    fs::path root = fs::canonical(dir / "out");
    EXPECT_TRUE(ResolvesInside(root, root));
    EXPECT_TRUE(ResolvesInside(root, root / "sub" / "new" / "file"));
    EXPECT_TRUE(ResolvesInside(root, root / "near" / "file"));
    EXPECT_FALSE(ResolvesInside(root, root / "away"));
    EXPECT_FALSE(ResolvesInside(root, root / "away" / "file"));
    EXPECT_FALSE(ResolvesInside(root, dir.path()));
}
