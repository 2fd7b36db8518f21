/*
 * Checks how the agreement page files are copied out of embedded resources. WriteResourceToFile
 * writes one resource to a path, WriteAgreementFiles writes each entry of kAgreementFiles into a
 * folder and returns how many it wrote, and MakeAgreementFolder makes the private folder under
 * TMPDIR. The tests show that writes put new files in place of old ones instead of changing them,
 * replace links rather than follow them, leave nothing behind on failure, and refuse folders that
 * other users could alter.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/agreement_files.h"
#include "res/resources.h"
#include "skin/agreement_folder.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Copies a resource's bytes into a string so it can be compared with file contents.
std::string Resource(const char* type, int id) {
    const auto bytes = res::FindResource(type, id);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Returns 0 when stat fails. A changed inode means the path now names a new file, not the old one
// rewritten in place.
ino_t Inode(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Makes a folder only its owner may use and returns it with a trailing slash, because the tests
// join file names straight onto it.
std::string Folder(const testsupport::TempDir& dir, const char* name = "morvane") {
    const fs::path folder = dir / name;
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder.string() + "/";
}

TEST(WriteResourceToFile, WritesTheWholeResource) {
    testsupport::TempDir dir;
    for (const app::AgreementFile& f : app::kAgreementFiles) {
        const fs::path target = dir / f.name;
        ASSERT_TRUE(app::WriteResourceToFile(f.id, f.type, target.string())) << f.name;
        EXPECT_EQ(ReadFile(target), Resource(f.type, f.id)) << f.name;
    }
    // A resource outside kAgreementFiles; only its size is compared.
    ASSERT_TRUE(app::WriteResourceToFile(6085, "CRT", (dir / "bundle.crt").string()));
    EXPECT_EQ(ReadFile(dir / "bundle.crt").size(), Resource("CRT", 6085).size());
}

TEST(WriteResourceToFile, FailsWithoutLeavingAnythingBehind) {
    testsupport::TempDir dir;
    // 4242 names no JS resource, and the second target's folder does not exist. Neither call may
    // leave a partial or temporary file, so the directory stays empty.
    EXPECT_FALSE(app::WriteResourceToFile(4242, "JS", (dir / "missing.js").string()));
    EXPECT_FALSE(app::WriteResourceToFile(1059, "JS", (dir / "no-such-folder" / "agreement.html").string()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WriteResourceToFile, ReplacesALinkInsteadOfWritingThroughIt) {
    testsupport::TempDir dir;
    WriteFile(dir / "precious.txt", "precious");
    // agreement.html starts as a link to another file, and the write must replace the link itself.
    fs::create_symlink(dir / "precious.txt", dir / "agreement.html");
    ASSERT_TRUE(app::WriteResourceToFile(1059, "JS", (dir / "agreement.html").string()));
    EXPECT_EQ(ReadFile(dir / "precious.txt"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "agreement.html"));
    EXPECT_EQ(ReadFile(dir / "agreement.html"), Resource("JS", 1059));
}

TEST(AgreementFiles, AreRewrittenEveryTimeAndOtherFilesAreLeftAlone) {
    testsupport::TempDir dir;
    const std::string folder = Folder(dir);
    WriteFile(folder + "keep.txt", "mine");
    WriteFile(folder + "style.css", "stale");
    WriteFile(folder + "jquery.min.js", Resource("JS", 1056));  // already identical
    const ino_t identical = Inode(folder + "jquery.min.js");

    // 5 counts the files written, including the one that was already identical.
    EXPECT_EQ(app::WriteAgreementFiles(folder), 5);
    for (const app::AgreementFile& f : app::kAgreementFiles) {
        EXPECT_EQ(ReadFile(folder + f.name), Resource(f.type, f.id)) << f.name;
    }
    EXPECT_NE(Inode(folder + "jquery.min.js"), identical) << "rewritten even when identical";
    EXPECT_EQ(ReadFile(folder + "keep.txt"), "mine");
    // Six entries means the five agreement files plus keep.txt, so style.css and jquery.min.js are
    // among the five.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 6) << "no temporary files left over";

    const ino_t first = Inode(folder + "style.css");
    // A second call replaces the files again rather than skipping ones that are already current.
    EXPECT_EQ(app::WriteAgreementFiles(folder), 5);
    EXPECT_NE(Inode(folder + "style.css"), first);
}

TEST(AgreementFiles, AreNotWrittenIntoAFolderOthersControl) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::function<std::string()> make;
    } cases[] = {
        {"writable by all",
         [&] {
             const std::string f = Folder(dir, "open");
             // Setting all permission bits lets any user write into the folder.
             fs::permissions(f, fs::perms::all, fs::perm_options::replace);
             return f;
         }},
        {"a link to a folder",
         [&] {
             const std::string real = Folder(dir, "real");
             // The link leads to a private folder, yet the link path is refused; the check after
             // the loop confirms nothing reached the real folder.
             fs::create_directory_symlink(real, dir / "link");
             return (dir / "link").string() + "/";
         }},
        {"someone else's",
         [&] {
             const std::string f = Folder(dir, "theirs");
             // only root can give a folder away: otherwise the case is skipped
             if (::geteuid() != 0 || ::chown(f.c_str(), 65534, 65534) != 0) return std::string();
             return f;
         }},
        {"missing", [&] { return (dir / "absent").string() + "/"; }},
    };
    for (const Case& c : cases) {
        const std::string folder = c.make();
        // An empty path is how a case that cannot be set up asks to be skipped.
        if (folder.empty()) continue;
        EXPECT_EQ(app::WriteAgreementFiles(folder), 0) << c.name;
        EXPECT_FALSE(fs::exists(folder + "agreement.html")) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "real" / "agreement.html"));
}

TEST(AgreementFolder, IsMorvaneInTheTemporaryFolderAndPrivate) {
    testsupport::TempDir dir;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    // TMPDIR with or without a trailing slash must give the same folder, with owner-only
    // permissions.
    for (const std::string& tmp : {dir.str(), dir.str() + "/"}) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        const std::string folder = skin::MakeAgreementFolder();
        EXPECT_EQ(folder, dir.str() + "/morvane/");
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(skin::IsPrivateFolder(folder));
        WriteFile(folder + "left.txt", "x");  // an existing folder is kept as it is
    }
    EXPECT_EQ(ReadFile(dir / "morvane" / "left.txt"), "x");
    // Puts TMPDIR back as it was, unsetting it when it had no value, so later tests see the
    // original environment.
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
