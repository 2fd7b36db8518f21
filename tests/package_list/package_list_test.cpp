/*
 * Feeds the package list parser in-memory text and checks the records it builds and the debug
 * lines it writes. A file line is a name followed by bracketed info, size, hex digest and server
 * folder fields. A backslash line opens a folder, and its leading spaces give its depth. Bad lines
 * are skipped one at a time with a log line, and oversized lines, fields or whole files are
 * refused rather than cut. ReadPackageListFile reads the list file from a folder and appends to
 * the records already held.
 */
#include "workflow/package_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/debug_log.h"
#include "tests/support/temp_dir.h"

namespace {

using workflow::PackageRecord;

// Parses `text` and keeps the debug lines the parser wrote.
struct Parsed {
    std::vector<PackageRecord> records;
    std::vector<std::string> log;

    // The hook is set before parsing and cleared before the stderr setting is restored, so every
    // debug line written during the parse lands in log and none reaches stderr.
    explicit Parsed(const std::string& text) {
        bool toStderr = platform::SetDebugToStderr(false);
        platform::SetDebugHook([this](std::string_view line) { log.emplace_back(line); });
        std::istringstream in(text);
        workflow::ParsePackageList(in, records);
        platform::SetDebugHook({});
        platform::SetDebugToStderr(toStderr);
    }
};

TEST(PackageList, ExampleLine) {
    // The digest field is read as hexadecimal: 0x1A2B3C4D is 439041101.
    Parsed p("art.vpk [x] [1048576] [1a2b3c4d] [7]\n");
    ASSERT_EQ(p.records.size(), 1u);
    const PackageRecord& r = p.records[0];
    EXPECT_EQ(r.folder, "");
    EXPECT_EQ(r.name, "art.vpk");
    EXPECT_EQ(r.info, "x");
    EXPECT_EQ(r.size, 1048576.0);
    EXPECT_EQ(r.digest, 439041101u);
    EXPECT_EQ(r.serverFolder, 7);
    EXPECT_TRUE(p.log.empty());
}

TEST(PackageList, DepthZeroFileLinesHaveNoFolder) {
    // A folder line at depth zero gives its prefix only to lines at depth one or more, so these
    // depth-zero files stay folderless.
    Parsed p("\\data\n"
             "a.vpk [i] [1] [A] [1]\n"
             "b.vpk [i] [2] [B] [2]\n");
    ASSERT_EQ(p.records.size(), 2u);
    EXPECT_EQ(p.records[0].folder, "");
    EXPECT_EQ(p.records[1].folder, "");
    EXPECT_EQ(p.records[1].name, "b.vpk");
}

TEST(PackageList, NestedFoldersGiveEachFileItsPrefix) {
    // Depth is the count of leading spaces, and a file at depth d takes the folders open at depths
    // 0 to d-1. e.vpk at depth 3 gets only \root\other, because opening \other at depth 1 closed
    // \sub at depth 2. Trailing spaces and carriage returns are dropped from folder names.
    Parsed p("\\root  \r\n"
             " \\data\r\n"
             "  a.vpk [i] [1] [1] [1]\r\n"
             "  \\sub\n"
             "   b.vpk [i] [2] [2] [2]\n"
             " c.vpk [i] [3] [3] [3]\n"
             " \\other\n"
             "  d.vpk [i] [4] [4] [4]\n"
             "   e.vpk [i] [5] [5] [5]\n"
             "f.vpk [i] [6] [6] [6]\n");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a.vpk", "\\root\\data"},  {"b.vpk", "\\root\\data\\sub"}, {"c.vpk", "\\root"},
        {"d.vpk", "\\root\\other"}, {"e.vpk", "\\root\\other"},     {"f.vpk", ""},
    };
    ASSERT_EQ(p.records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(p.records[i].name, expected[i].first);
        EXPECT_EQ(p.records[i].folder, expected[i].second) << expected[i].first;
    }
}

TEST(PackageList, BlankLinesAreSkippedQuietly) {
    // Lines holding only spaces, tabs or a carriage return add no record and no log line.
    Parsed p("\n\r\n   \n\t\r\na.vpk [i] [1] [2] [3]\r\n\r\n");
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_EQ(p.records[0].serverFolder, 3);
    EXPECT_TRUE(p.log.empty());
}

TEST(PackageList, MissingFieldsReadAsZero) {
    // Fields come from bracketed groups in order, and text between the groups is ignored. c.vpk
    // shows an empty info, spaces inside brackets, a 0x prefix and a sign. For d.vpk the name runs
    // up to the first bracket, so it keeps the "x", and its unclosed digest group reads as 0.
    Parsed p("a.vpk [info]\n"
             "b.vpk [i] [5]\n"
             "c.vpk [] [ 6 ] [0xff] [-3] trailing text\n"
             "d.vpk x [i] y [7] z [ab\n");
    ASSERT_EQ(p.records.size(), 4u);
    EXPECT_EQ(p.records[0], (PackageRecord{"", "a.vpk", "info", 0.0, 0, 0}));
    EXPECT_EQ(p.records[1], (PackageRecord{"", "b.vpk", "i", 5.0, 0, 0}));
    EXPECT_EQ(p.records[2], (PackageRecord{"", "c.vpk", "", 6.0, 0xFF, -3}));
    EXPECT_EQ(p.records[3], (PackageRecord{"", "d.vpk x", "i", 7.0, 0, 0}));
}

TEST(PackageList, LargestValuesAreKept) {
    // These are the largest values kept for size, digest and server folder; kSkipped shows that
    // lines just past the size and server folder edges are refused.
    Parsed p("a.vpk [i] [9007199254740992] [FFFFFFFF] [-2147483648]\n"
             "b.vpk [i] [0] [0] [2147483647]\n");
    ASSERT_EQ(p.records.size(), 2u);
    EXPECT_EQ(p.records[0].size, 9007199254740992.0);
    EXPECT_EQ(p.records[0].digest, 0xFFFFFFFFu);
    EXPECT_EQ(p.records[0].serverFolder, -2147483647 - 1);
    EXPECT_EQ(p.records[1].serverFolder, 2147483647);
}

// Each line is skipped with a log line, and the good line after it still counts.
const char* const kSkipped[] = {
    "no brackets at all",
    "[x] [1] [2] [3]",
    "   [x] [1] [2] [3]",
    "../evil.vpk [x] [1] [2] [3]",
    "sub/evil.vpk [x] [1] [2] [3]",
    "/etc/evil [x] [1] [2] [3]",
    "sub\\evil.vpk [x] [1] [2] [3]",
    ". [x] [1] [2] [3]",
    ".. [x] [1] [2] [3]",
    "a\tb.vpk [x] [1] [2] [3]",
    "a\x01.vpk [x] [1] [2] [3]",
    "a]b.vpk [x] [1] [2] [3]",
    "a.vpk [x] [-1] [2] [3]",
    "a.vpk [x] [12a] [2] [3]",
    "a.vpk [x] [] [2] [3]",
    "a.vpk [x] [+5] [2] [3]",
    "a.vpk [x] [9007199254740993] [2] [3]",
    "a.vpk [x] [99999999999999999999999] [2] [3]",
    "a.vpk [x] [1] [123456789] [3]",
    "a.vpk [x] [1] [xyz] [3]",
    "a.vpk [x] [1] [-1] [3]",
    "a.vpk [x] [1] [2] [2147483648]",
    "a.vpk [x] [1] [2] [seven]",
};

// The bad lines cover names with path separators, dot names, control characters or ']'. They also
// cover sizes that are negative, signed, empty or past 2^53, digests that are too long, not hex or
// negative, and server folders that are past the 32-bit range or not numeric.
TEST(PackageList, UnsafeAndMalformedLinesAreSkippedWithALogLine) {
    for (const char* line : kSkipped) {
        Parsed p(std::string(line) + "\nok.vpk [i] [1] [2] [3]\n");
        ASSERT_EQ(p.records.size(), 1u) << line;
        EXPECT_EQ(p.records[0].name, "ok.vpk") << line;
        ASSERT_EQ(p.log.size(), 1u) << line;
        EXPECT_NE(p.log[0].find("checkdownloadlist.dat line 1 skipped"), std::string::npos) << p.log[0];
    }
}

// A file line of exactly `bytes` bytes (without its line end).
std::string LineOf(std::size_t bytes, const std::string& name = "a.vpk") {
    // bytes must be at least this prefix's length. The rest is 'z' padding after the last bracket,
    // which the parser ignores.
    std::string line = name + " [i] [1] [2] [3] ";
    line.append(bytes - line.size(), 'z');
    return line;
}

TEST(PackageList, LinesOf10240BytesOrMoreAreSkippedWhole) {
    // The bound counts bytes without the line end. crlf.vpk has 10239 bytes plus \r\n and is kept,
    // while a 10240-byte line is skipped with either ending. The last line has no line end and is
    // still checked. The third, fourth, fifth and seventh lines give four log lines, and numbering
    // keeps counting through the long lines.
    Parsed p(LineOf(10239, "kept.vpk") + "\n" + LineOf(10239, "crlf.vpk") + "\r\n" + LineOf(10240) + "\n" +
             LineOf(10240) + "\r\n" + LineOf(3 * 1048576) + "\n" + "last.vpk [i] [1] [2] [3]\n" + LineOf(200000));
    ASSERT_EQ(p.records.size(), 3u);
    EXPECT_EQ(p.records[0].name, "kept.vpk");
    EXPECT_EQ(p.records[1].name, "crlf.vpk");
    EXPECT_EQ(p.records[2].name, "last.vpk");
    ASSERT_EQ(p.log.size(), 4u);
    EXPECT_NE(p.log[0].find("line 3 skipped: line of 10240 bytes or more"), std::string::npos) << p.log[0];
    EXPECT_NE(p.log[3].find("line 7 skipped"), std::string::npos) << p.log[3];
}

TEST(PackageList, FieldsOf256CharactersOrMoreAreSkippedNotCut) {
    const std::string f255(255, 'n');
    const std::string f256(256, 'n');
    // 255 characters is the largest field kept. The 256-character size field is refused though its
    // value is 1. The folder line is 256 characters with its backslash, so it is skipped too, and
    // b.vpk at depth 1 then has no folder to take.
    Parsed p(f255 + " [" + f255 + "] [1] [2] [3]\n" +                  // kept
             f256 + " [i] [1] [2] [3]\n" +                             // name
             "a.vpk [" + f256 + "] [1] [2] [3]\n" +                    // info
             "a.vpk [i] [" + std::string(255, '0') + "1] [2] [3]\n" +  // size
             "a.vpk [i] [1] [2] [" + std::string(256, '0') + "]\n" +   // server folder
             "\\" + std::string(255, 'd') + "\n" +                     // folder
             " b.vpk [i] [1] [2] [3]\n");
    ASSERT_EQ(p.records.size(), 2u);
    EXPECT_EQ(p.records[0].name, f255);
    EXPECT_EQ(p.records[0].info, f255);
    EXPECT_EQ(p.records[1].name, "b.vpk");
    EXPECT_EQ(p.records[1].folder, "");
    EXPECT_EQ(p.log.size(), 5u);
}

TEST(PackageList, FolderPathStaysBounded) {
    std::string text;
    // Forty nested 200-character folders would join to 8040 characters. The parser keeps the
    // prefix under kMaxListFolderPath and logs at least once.
    for (int depth = 0; depth < 40; ++depth) {
        text += std::string(depth, ' ') + "\\" + std::string(200, 'd') + "\n";
    }
    text += std::string(40, ' ') + "deep.vpk [i] [1] [2] [3]\n";
    Parsed p(text);
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_LT(p.records[0].folder.size(), workflow::kMaxListFolderPath);
    EXPECT_FALSE(p.log.empty());
}

TEST(PackageList, TwoRecordsAreNotAUsableList) {
    // The garbage line is skipped, leaving two records, which PackageListUsable rejects; three
    // records pass.
    Parsed two("a.vpk [i] [1] [2] [3]\n"
               "garbage line\n"
               "b.vpk [i] [1] [2] [3]\n");
    EXPECT_EQ(two.records.size(), 2u);
    EXPECT_FALSE(workflow::PackageListUsable(two.records));
    EXPECT_STREQ(workflow::kChecklistErrorText, "checklist error");

    Parsed three("a.vpk [i] [1] [2] [3]\nb.vpk [i] [1] [2] [3]\nc.vpk [i] [1] [2] [3]\n");
    EXPECT_TRUE(workflow::PackageListUsable(three.records));
}

TEST(ReadPackageListFile, AppendsTheRecordsOfTheFolderList) {
    testsupport::TempDir dir;
    // Folder \1 applies to both indented files. The new records follow old.vpk, so b.vpk lands at
    // index 2.
    testsupport::WriteFile(dir / "checkdownloadlist.dat", "\\1\n a.vpk [i] [10] [2] [1]\n b.vpk [i] [20] [3] [1]\n");
    std::vector<PackageRecord> records = {{"", "old.vpk", "", 1.0, 1, 1}};
    workflow::ReadPackageListFile(dir.str(), records);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "old.vpk");
    EXPECT_EQ(records[2], (PackageRecord{"\\1", "b.vpk", "i", 20.0, 3, 1}));
}

TEST(ReadPackageListFile, AbsentListIsCreatedEmpty) {
    testsupport::TempDir dir;
    std::vector<PackageRecord> records;
    // A folder without a list file gets an empty one created, and an empty folder string leaves
    // the records untouched.
    workflow::ReadPackageListFile(dir.str(), records);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "checkdownloadlist.dat"));
    EXPECT_EQ(std::filesystem::file_size(dir / "checkdownloadlist.dat"), 0u);

    workflow::ReadPackageListFile("", records);
    EXPECT_TRUE(records.empty());
}

}  // namespace

namespace {

// Reads the folder's list and keeps the debug lines written meanwhile.
std::vector<std::string> ReadListLogged(const std::filesystem::path& folder, std::vector<PackageRecord>& records) {
    std::vector<std::string> log;
    platform::SetDebugToStderr(false);
    platform::SetDebugHook([&log](std::string_view line) { log.emplace_back(line); });
    workflow::ReadPackageListFile(folder.string(), records);
    platform::SetDebugHook({});
    platform::SetDebugToStderr(true);
    return log;
}

TEST(ReadPackageListFile, AListOverTheBoundIsRefusedWholeWithALogLine) {
    testsupport::TempDir dir;
    const std::string tail = "a.vpk [i] [10] [2] [1]\nb.vpk [i] [20] [3] [1]\nc.vpk [i] [30] [4] [1]\n";
    // Filled with blank lines up to exactly the bound: read to its end.
    std::string atBound(workflow::kMaxPackageListBytes - tail.size(), '\n');
    testsupport::WriteFile(dir / "checkdownloadlist.dat", atBound + tail);
    std::vector<PackageRecord> records;
    // A file of exactly kMaxPackageListBytes is read through, and nothing is logged.
    EXPECT_TRUE(ReadListLogged(dir.path(), records).empty());
    EXPECT_EQ(records.size(), 3u);
    // One byte more: nothing is kept.
    testsupport::WriteFile(dir / "checkdownloadlist.dat", atBound + "\n" + tail);
    records.clear();
    std::vector<std::string> log = ReadListLogged(dir.path(), records);
    // One byte over the bound, the whole file is refused rather than read up to the bound.
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("checkdownloadlist.dat refused"), std::string::npos) << log[0];
}

TEST(ReadPackageListFile, AListThatIsALinkIsNotFollowed) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "download");
    testsupport::WriteFile(dir / "elsewhere.dat",
                           "a.vpk [i] [10] [2] [1]\nb.vpk [i] [20] [3] [1]\nc.vpk [i] [30] [4] [1]\n");
    // The list name in download is a link to a file with three valid lines.
    std::filesystem::create_symlink(dir / "elsewhere.dat", dir / "download" / "checkdownloadlist.dat");
    std::vector<PackageRecord> records;
    // The link is refused with one log line, and none of its target's records are taken.
    EXPECT_EQ(ReadListLogged(dir / "download", records).size(), 1u);
    EXPECT_TRUE(records.empty());
}

}  // namespace
