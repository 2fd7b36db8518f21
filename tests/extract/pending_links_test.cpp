/*
 * Checks RefuseLink, which gives nullptr when a pending link may be made under the output folder
 * and something else when it must be refused. Symbolic link targets are read from the link's own
 * folder against a real tree. That tree holds one directory link leading out of the folder and one
 * staying inside, and the archive's other pending links are passed alongside. Targets that leave
 * the root, are absolute or empty, or pass through a link on disk or a pending one are refused.
 * Hard links must name an existing regular file inside the folder.
 */
#include "extract/entries/pending_links.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/beneath.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::PendingLink;
using extract::RefuseLink;

namespace {

// The third field marks a symbolic link; the hard-link test builds its links with false there.
PendingLink Symlink(const char* stored, const char* target) {
    return PendingLink{stored, target, true, false};
}

}  // namespace

TEST(RefuseLink, FollowsTheTextFromTheLinksOwnFolderAndNeverThroughALink) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "out" / "a" / "b");
    fs::create_directories(dir / "out" / "sub");
    fs::create_directories(dir / "elsewhere");
    testsupport::WriteFile(dir / "out" / "file.txt", "x");
    fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "away");
    fs::create_directory_symlink("sub", dir / "out" / "near");
    platform::UniqueFd root = platform::OpenFolder((dir / "out").string());
    ASSERT_TRUE(root);

    // The archive's other links, as they would all be made at the end.
    const std::vector<PendingLink> others = {Symlink("c1", "."), Symlink("c2", "."), Symlink("a/up", "..")};
    struct Case {
        const char* link;
        const char* target;
        bool allowed;
    } cases[] = {
        {"lnk", "a/b/f.txt", true},
        {"a/lnk", "../b", true},
        {"a/b/lnk", "../../c", true},
        {"lnk", ".", true},
        {"lnk", "..", false},
        {"a/lnk", "../../x", false},
        {"lnk", "/etc/passwd", false},
        {"lnk", "", false},
        {"a/lnk", "b/../../../x", false},
        {"lnk", "sub/new", true},
        {"lnk", "near/file", false},
        {"lnk", "near", false},
        {"lnk", "away/x", false},
        {"away/lnk", "../file.txt", false},
        {"lnk", "c1/c2/../../x", false},
        {"lnk", "c1", false},
        {"lnk", "a/up/file.txt", false},
        {"lnk", "nothing/yet", true},
        {"evil.dat.kv!", "c1/c2/../../home/.bashrc", false},
    };
    for (const auto& c : cases) {
        // Each case is checked with the same three other links plus its own, which is passed both
        // alone and as the last of the list.
        std::vector<PendingLink> links = others;
        links.push_back(Symlink(c.link, c.target));
        EXPECT_EQ(RefuseLink(root.Get(), links.back(), links) == nullptr, c.allowed) << c.link << " -> " << c.target;
    }
}

TEST(RefuseLink, HardLinksNameARegularFileInside) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "out" / "sub");
    testsupport::WriteFile(dir / "out" / "sub" / "file.txt", "x");
    testsupport::WriteFile(dir / "outside.txt", "x");
    fs::create_symlink("sub/file.txt", dir / "out" / "soft");
    platform::UniqueFd root = platform::OpenFolder((dir / "out").string());
    const std::string absolute = (dir / "outside.txt").string();
    struct Case {
        std::string target;
        bool allowed;
    } cases[] = {{"sub/file.txt", true}, {"../outside.txt", false}, {absolute, false}, {"soft", false},
                 {"sub", false},         {"missing", false}};
    for (const auto& c : cases) {
        PendingLink link{"hard", c.target, false, false};
        EXPECT_EQ(RefuseLink(root.Get(), link, {link}) == nullptr, c.allowed) << c.target;
    }
}
