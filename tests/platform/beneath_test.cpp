/*
 * Checks the helpers that open, create and remove entries only beneath an open root folder. The
 * fixture builds a root holding real files and folders, plus links that point outside, back inside
 * and at the root itself. Every open function runs through the same cases. Any link on the path
 * must fail with ELOOP, even one whose target is inside, and any climb or absolute path must fail
 * with EXDEV.
 */
#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

using OpenFn = platform::UniqueFd (*)(int, std::string_view, int, mode_t);

// Each instance gets a fresh temporary tree and an open descriptor for its root folder.
class Beneath : public ::testing::TestWithParam<OpenFn> {
protected:
    void SetUp() override {
        fs::create_directories(dir / "root" / "sub" / "deeper");
        fs::create_directories(dir / "outside");
        WriteFile(dir / "root" / "sub" / "file.txt", "inside");
        WriteFile(dir / "outside" / "secret", "outside");
        // away leaves the root through an absolute target, while near and here stay inside through
        // relative ones. The two file links point outside and inside.
        fs::create_directory_symlink(dir / "outside", dir / "root" / "away");
        fs::create_directory_symlink("sub", dir / "root" / "near");
        fs::create_directory_symlink(".", dir / "root" / "here");
        fs::create_symlink(dir / "outside" / "secret", dir / "root" / "secret-link");
        fs::create_symlink("sub/file.txt", dir / "root" / "file-link");
        root = platform::OpenFolder((dir / "root").string());
        ASSERT_TRUE(root);
    }
    testsupport::TempDir dir;
    platform::UniqueFd root;
};

TEST_P(Beneath, OpensRealFilesAndRefusesEveryLinkOrClimb) {
    const OpenFn open = GetParam();
    struct Case {
        const char* path;
        int error;  // 0: opens
    } cases[] = {
        {"sub/file.txt", 0},
        {"./sub//file.txt", 0},
        {"sub/deeper", 0},
        {"", 0},
        {"away/secret", ELOOP},
        {"near/file.txt", ELOOP},
        {"here/sub/file.txt", ELOOP},
        {"secret-link", ELOOP},
        {"file-link", ELOOP},
        {"../outside/secret", EXDEV},
        {"/etc/passwd", EXDEV},
        {"sub/missing", ENOENT},
    };
    // An empty path opens the root itself. errno is reset before each open so a value left by an
    // earlier case cannot pass the check.
    for (const auto& c : cases) {
        errno = 0;
        platform::UniqueFd fd = open(root.Get(), c.path, O_RDONLY, 0);
        EXPECT_EQ(fd.Valid(), c.error == 0) << c.path;
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error) << c.path;
        }
    }
    // A file created through a link at its own name is refused, so the link's target keeps its bytes.
    EXPECT_FALSE(open(root.Get(), "secret-link", O_WRONLY | O_CREAT | O_TRUNC, 0644));
    // Creating below a folder link is refused too, so nothing appears in outside.
    EXPECT_FALSE(open(root.Get(), "away/new", O_WRONLY | O_CREAT, 0644));
    EXPECT_EQ(ReadFile(dir / "outside" / "secret"), "outside");
    EXPECT_FALSE(fs::exists(dir / "outside" / "new"));
    // A new file in a real subfolder is created even with O_EXCL.
    EXPECT_TRUE(open(root.Get(), "sub/new", O_WRONLY | O_CREAT | O_EXCL, 0644));
    EXPECT_TRUE(fs::is_regular_file(dir / "root" / "sub" / "new"));
}

// Both implementations run every case and must refuse the same paths with the same errno.
INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, Beneath,
                         ::testing::Values(&platform::OpenBeneath, &platform::OpenBeneathByWalk));

TEST(BeneathFolders, MakesMissingLevelsButNeverThroughALink) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "root");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "root" / "away");
    platform::UniqueFd root = platform::OpenFolder((dir / "root").string());
    // Missing levels are made one by one. A link or .. at any level makes the call fail without
    // creating anything outside the root.
    EXPECT_TRUE(platform::MakeFoldersBeneath(root.Get(), "a/b/c", 0755));
    EXPECT_TRUE(fs::is_directory(dir / "root" / "a" / "b" / "c"));
    EXPECT_FALSE(platform::MakeFoldersBeneath(root.Get(), "away/x", 0755));
    EXPECT_FALSE(platform::MakeFoldersBeneath(root.Get(), "../x", 0755));
    EXPECT_FALSE(fs::exists(dir / "outside" / "x"));
    EXPECT_FALSE(fs::exists(dir / "x"));

    // With true, EntryBeneath creates the missing parent levels and returns an open parent with
    // the final name split off. Through a link it returns no parent.
    platform::BeneathEntry entry = platform::EntryBeneath(root.Get(), "new/level/name.txt", true);
    ASSERT_TRUE(entry.parent);
    EXPECT_EQ(entry.name, "name.txt");
    EXPECT_TRUE(fs::is_directory(dir / "root" / "new" / "level"));
    EXPECT_FALSE(platform::EntryBeneath(root.Get(), "away/name.txt").parent);

    // Removing the link at a name removes the link, never the file it names.
    WriteFile(dir / "outside" / "kept", "kept");
    fs::create_symlink(dir / "outside" / "kept", dir / "root" / "kept-link");
    EXPECT_TRUE(platform::RemoveNonFolderAt(root.Get(), "kept-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root" / "kept-link")));
    EXPECT_EQ(ReadFile(dir / "outside" / "kept"), "kept");
    // A folder is not removed by RemoveNonFolderAt.
    EXPECT_FALSE(platform::RemoveNonFolderAt(root.Get(), "a"));
    // A link is not a regular file, so its size reads as -1.
    EXPECT_EQ(platform::RegularFileSizeAt(root.Get(), "away"), -1);
}

}  // namespace
