#include "tools/publisher/served_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using publisher::FindServedFile;
using publisher::Lookup;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// root/ holds a.bin, sub/b.bin, a link to sub/b.bin and links that leave the root.
struct Tree {
    TempDir dir;
    std::filesystem::path root;
    Tree() {
        root = dir / "root";
        std::filesystem::create_directories(root / "sub");
        WriteFile(root / "a.bin", "a");
        WriteFile(root / "sub/b.bin", "b");
        WriteFile(dir / "secret.txt", "secret");
        std::filesystem::create_directories(dir / "rootsibling");
        WriteFile(dir / "rootsibling/c.bin", "c");
        std::filesystem::create_symlink("sub/b.bin", root / "inner-link");
        std::filesystem::create_symlink("../secret.txt", root / "outer-link");
        std::filesystem::create_symlink(dir.path(), root / "outer-dir");
        std::filesystem::create_symlink("../rootsibling", root / "sibling-dir");
        root = std::filesystem::canonical(root);
    }
};

}  // namespace

TEST(ServedFile, FindsFilesInsideTheRootOnly) {
    Tree tree;
    struct Case {
        const char* path;
        Lookup result;
        const char* file;  // relative to the root, when found
    };
    const Case cases[] = {
        {"/a.bin", Lookup::Found, "a.bin"},
        {"/sub/b.bin", Lookup::Found, "sub/b.bin"},
        {"/sub//b.bin", Lookup::Found, "sub/b.bin"},
        {"/./a.bin", Lookup::Found, "a.bin"},
        {"/inner-link", Lookup::Found, "sub/b.bin"},
        {"/missing", Lookup::NotFound, ""},
        {"/", Lookup::NotFound, ""},
        {"/sub", Lookup::NotFound, ""},
        {"/../secret.txt", Lookup::Forbidden, ""},
        {"/sub/../a.bin", Lookup::Forbidden, ""},
        {"/sub/../../secret.txt", Lookup::Forbidden, ""},
        {"/..", Lookup::Forbidden, ""},
        {"/outer-link", Lookup::Forbidden, ""},
        {"/outer-dir/secret.txt", Lookup::Forbidden, ""},
        {"/sibling-dir/c.bin", Lookup::Forbidden, ""},
        {"a.bin", Lookup::Forbidden, ""},
        {"", Lookup::Forbidden, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto found = FindServedFile(tree.root, c.path);
        EXPECT_EQ(found.result, c.result);
        if (c.result == Lookup::Found) {
            EXPECT_EQ(found.file, tree.root / c.file);
        }
    }
}

TEST(ServedFile, RefusesAnEmbeddedNul) {
    Tree tree;
    EXPECT_EQ(FindServedFile(tree.root, std::string("/a.bin\0/x", 9)).result, Lookup::Forbidden);
}
