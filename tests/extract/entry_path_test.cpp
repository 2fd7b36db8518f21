/*
 * Table-driven checks of StoredPath and IsContainedPath. Each row pairs an input with its expected
 * result, and the input is streamed into the failure message so that a failing row names itself.
 */
#include "extract/entries/entry_path.h"

#include <gtest/gtest.h>

using extract::IsContainedPath;
using extract::StoredPath;

TEST(StoredPath, NamesNamelessEntriesAndReadsWindowsSeparators) {
    struct Case {
        const char* name;
        const char* stored;
    } cases[] = {
        {"", "[Content]"},     {"a/b/c.txt", "a/b/c.txt"}, {"a\\b\\c.txt", "a/b/c.txt"},
        {"folder/", "folder"}, {"folder//", "folder"},     {"/", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredPath(c.name), c.stored) << c.name;
    }
}

// A ".." counts as a parent step only when it is a whole component, so "a..b/c.." stays inside;
// the empty path does not.
TEST(IsContainedPath, RefusesAbsolutePathsAndParentSteps) {
    struct Case {
        const char* path;
        bool inside;
    } cases[] = {
        {"a.txt", true},      {"a/b/c", true}, {"./a", true}, {"a..b/c..", true}, {"[Content]", true}, {"../x", false},
        {"a/../../x", false}, {"a/..", false}, {"..", false}, {"/tmp/x", false},  {"/", false},        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsContainedPath(c.path), c.inside) << c.path;
    }
}
