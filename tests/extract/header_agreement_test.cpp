// The header reader and libarchive read the same 7z header: where a digest disowns it, or where the
// two would see different entries, the extraction fails as a damaged archive on every path and
// writes nothing outside its folder.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "extract/entries/entry_path.h"
#include "extract/extract7z.h"
#include "extract/format/block_layout.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extracttest::Make7z;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::uint64_t Little(const std::string& bytes, std::size_t at, int size) {
    std::uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

void PutCrc(std::string& bytes, std::size_t at, const char* from, std::size_t size) {
    const std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(from), size, 0);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(crc >> (8 * i));
}

// The archive with `edit` applied to its header (as it lies after the blocks) and the start
// header's two digests made right again: an archive whose digests all hold.
std::string EditHeader(std::string bytes, const std::function<void(std::string&)>& edit) {
    const std::size_t offset = 32 + Little(bytes, 12, 8), size = Little(bytes, 20, 8);
    std::string header = bytes.substr(offset, size);
    edit(header);
    EXPECT_EQ(header.size(), size);
    bytes.replace(offset, size, header);
    PutCrc(bytes, 28, bytes.data() + offset, size);
    PutCrc(bytes, 8, bytes.data() + 12, 20);
    return bytes;
}

void Replace(std::string& bytes, const std::string& from, const std::string& to) {
    const std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << "the header holds the bytes to change";
    EXPECT_EQ(bytes.find(from, at + 1), std::string::npos) << "the bytes to change are found once";
    bytes.replace(at, to.size(), to);
}

std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// Every path below `root` but those below `skip`, with a file's bytes: what an extraction into
// `skip` must leave as it was.
std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::file_status st = it->symlink_status();
        all[it->path().lexically_relative(root).string()] = fs::is_regular_file(st) ? ReadFile(it->path()) : "";
    }
    return all;
}

// A small game: a folder, files spread over the blocks, one with its own mode, and an empty file.
void BuildGame(const fs::path& src) {
    fs::create_directories(src / "data");
    WriteFile(src / "ab_evil.txt", "a file at the top\n");
    WriteFile(src / "data/one.bin", PatternBytes(200000, 1));
    WriteFile(src / "data/two.bin", PatternBytes(150000, 2));
    WriteFile(src / "empty.txt", "");
    WriteFile(src / "odd.txt", "its mode is its own\n");
    for (const char* file : {"ab_evil.txt", "data/one.bin", "data/two.bin", "empty.txt"}) {
        fs::permissions(src / file, fs::perms(0644));
    }
    fs::permissions(src / "odd.txt", fs::perms(0640));
}

// What the 7z program lists of each entry: whether it is a folder or a link, and its size.
std::map<std::string, std::string> ListedKinds(const fs::path& archive) {
    std::map<std::string, std::string> kinds;
    std::istringstream listing(extracttest::List7z(archive));
    std::string line, path, size;
    bool entries = false;
    while (std::getline(listing, line)) {
        if (line == "----------") entries = true;
        if (!entries) continue;
        if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
        if (line.rfind("Size = ", 0) == 0) size = line.substr(7);
        if (line.rfind("Attributes = ", 0) == 0) {
            const std::string mode = line.substr(line.find(' ', 13) + 1);
            const char* kind = mode[0] == 'd' ? "folder" : mode[0] == 'l' ? "link" : "file";
            kinds[extract::StoredPath(path)] = std::string(kind) + (mode[0] == 'l' ? "" : " " + size);
        }
    }
    return kinds;
}

TEST(HeaderReader, SeesTheFoldersLinksAndSizesThe7zProgramLists) {
    testsupport::QuietDebug quiet;
    const std::vector<std::vector<std::string>> switches = {{"-snl"}, {"-snl", "-ms=1f"}, {"-snl", "-mhc=off"}};
    for (const std::vector<std::string>& extra : switches) {
        SCOPED_TRACE(extra.back());
        TempDir dir;
        fs::create_directories(dir / "src/dir/sub");
        fs::create_directories(dir / "src/emptydir");
        WriteFile(dir / "src/empty.txt", "");
        WriteFile(dir / "src/dir/a.txt", "hello\n");
        WriteFile(dir / "src/dir/sub/b.bin", PatternBytes(70000, 4));
        fs::create_symlink("dir/a.txt", dir / "src/link");
        fs::create_directory_symlink("dir", dir / "src/dirlink");
        ASSERT_TRUE(Make7z(dir / "src", dir / "kinds.7z", extra, {"."}));

        const std::optional<extract::SevenZipHeaders> headers =
            extract::ReadSevenZipHeaders((dir / "kinds.7z").string());
        ASSERT_TRUE(headers.has_value());
        const extract::BlockLayout& layout = headers->layout;
        std::map<std::string, std::string> read;
        for (std::size_t i = 0; i < layout.entryNames.size(); ++i) {
            const char* kind = layout.entryIsFolder[i] ? "folder" : layout.entryIsLink[i] ? "link" : "file";
            read[extract::StoredPath(layout.entryNames[i])] =
                std::string(kind) + (layout.entryIsLink[i] ? "" : " " + std::to_string(layout.entrySizes[i]));
        }
        EXPECT_EQ(read, ListedKinds(dir / "kinds.7z"));
        EXPECT_EQ(read.at("emptydir"), "folder 0");
        EXPECT_EQ(read.at("empty.txt"), "file 0");
        EXPECT_EQ(read.at("dirlink"), "link");
        ASSERT_EQ(extract::Extract7z((dir / "out").c_str(), (dir / "kinds.7z").c_str(), nullptr), 0);
        EXPECT_EQ(fs::read_symlink(dir / "out/dirlink"), "dir");
    }
}

struct Shape {
    const char* label;
    std::vector<std::string> switches;
};

// One solid block, a block per file, and either with the header packed or plain.
const Shape kShapes[] = {
    {"one block, packed header", {"-ms=on"}},
    {"one block, plain header", {"-ms=on", "-mhc=off"}},
    {"a block per file, packed header", {"-ms=1f"}},
    {"a block per file, plain header", {"-ms=1f", "-mhc=off"}},
};

class HeaderAgreement : public ::testing::Test {
protected:
    void SetUp() override { BuildGame(dir_ / "src"); }

    fs::path Make(const Shape& shape) {
        fs::path archive = dir_ / "game.7z";
        fs::remove(archive);
        EXPECT_TRUE(Make7z(dir_ / "src", archive, shape.switches, {"."}));
        return archive;
    }

    // Runs `extract` into a fresh "out" and checks it failed as a damaged archive, nothing
    // outside "out" changed and nothing landed where "../evil.txt" from it would.
    void ExpectDamaged(const std::function<int(const char* out, extract::ExtractFailure*)>& extract) {
        const fs::path out = dir_ / "out";
        fs::remove_all(out);
        const std::map<std::string, std::string> before = Snapshot(dir_.path(), out);
        extract::ExtractFailure failure;
        EXPECT_EQ(extract(out.c_str(), &failure), 4);
        EXPECT_EQ(failure.kind, extract::FailureKind::kArchive) << failure.reason;
        EXPECT_FALSE(failure.reason.empty());
        EXPECT_EQ(Snapshot(dir_.path(), out), before);
        EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
    }

    TempDir dir_;
    testsupport::QuietDebug quiet_;
};

struct DigestFault {
    const char* label;
    std::function<std::string(std::string)> damage;
    bool damaged;  // as the header reader judges it
};

// Every byte of the start header after the signature is under its digest, and the header under
// the digest the start header keeps of it.
const DigestFault kDigestFaults[] = {
    {"intact", [](std::string b) { return b; }, false},
    {"the start header's digest",
     [](std::string b) {
         b[8] = static_cast<char>(b[8] ^ 0x01);
         return b;
     },
     true},
    {"the header's place, its digest left",
     [](std::string b) {
         b[12] = static_cast<char>(b[12] ^ 0x01);
         return b;
     },
     true},
    {"the header's digest, the start header's made right",
     [](std::string b) {
         b[28] = static_cast<char>(b[28] ^ 0x01);
         PutCrc(b, 8, b.data() + 12, 20);
         return b;
     },
     true},
    {"a byte of the header",
     [](std::string b) {
         const std::size_t at = 32 + Little(b, 12, 8) + Little(b, 20, 8) - 2;
         b[at] = static_cast<char>(b[at] ^ 0x01);
         return b;
     },
     true},
};

TEST_F(HeaderAgreement, AHeaderItsDigestsDisownIsDamagedOnEveryPath) {
    for (const Shape& shape : kShapes) {
        const std::string intact = ReadFile(Make(shape));
        for (const DigestFault& fault : kDigestFaults) {
            SCOPED_TRACE(std::string(shape.label) + ": " + fault.label);
            const fs::path archive = dir_ / "damaged.7z";
            WriteFile(archive, fault.damage(intact));
            const extract::ArchiveHeaders read = extract::ReadArchiveHeaders(archive.string());
            EXPECT_EQ(read.damaged, fault.damaged);
            EXPECT_EQ(read.headers.has_value(), !fault.damaged);
            if (!fault.damaged) {
                ASSERT_EQ(extract::Extract7z((dir_ / "whole").c_str(), archive.c_str(), nullptr), 0);
                EXPECT_EQ(extracttest::CompareTrees(dir_ / "src", dir_ / "whole"), std::vector<std::string>{});
                fs::remove_all(dir_ / "whole");
                continue;
            }
            ExpectDamaged([&](const char* out, extract::ExtractFailure* failure) {
                return extract::Extract7z(out, archive.c_str(), nullptr, failure);
            });
            EXPECT_FALSE(fs::exists(dir_ / "out")) << "refused before anything is made";
            const std::set<std::string> only{"odd.txt"};
            ExpectDamaged([&](const char* out, extract::ExtractFailure* failure) {
                return extract::Extract7zEntries(out, archive.c_str(), nullptr, &only, failure);
            });
            ExpectDamaged([&](const char* out, extract::ExtractFailure* failure) {
                return extract::Extract7z(out, archive.c_str(), read, nullptr, failure);
            });
        }
    }
}

// "odd.txt" (mode 0640) gets attributes whose high half is a link's mode without the mark that
// says the high half is a mode: libarchive takes it for a link, the header reader for a file.
TEST_F(HeaderAgreement, AnEntryTheReadersSeeDifferentlyFailsTheExtraction) {
    const std::string attributes("\x20\x80\xa0\x81", 4);  // 0100640 << 16, the mode mark, "archive"
    const std::string linkWithoutMark("\x20\x00\xff\xa1", 4);
    for (const Shape& shape : kShapes) {
        if (std::find(shape.switches.begin(), shape.switches.end(), "-mhc=off") == shape.switches.end()) continue;
        SCOPED_TRACE(shape.label);
        const fs::path archive = dir_ / "altered.7z";
        WriteFile(archive,
                  EditHeader(ReadFile(Make(shape)), [&](std::string& h) { Replace(h, attributes, linkWithoutMark); }));
        const extract::ArchiveHeaders read = extract::ReadArchiveHeaders(archive.string());
        ASSERT_TRUE(read.headers.has_value()) << "its digests hold";
        EXPECT_FALSE(read.damaged);

        ExpectDamaged([&](const char* out, extract::ExtractFailure* failure) {
            return extract::Extract7z(out, archive.c_str(), nullptr, failure);
        });
        EXPECT_FALSE(fs::is_symlink(dir_ / "out" / "odd.txt"));
        const std::set<std::string> only{"odd.txt"};
        ExpectDamaged([&](const char* out, extract::ExtractFailure* failure) {
            return extract::Extract7zEntries(out, archive.c_str(), nullptr, &only, failure);
        });
        EXPECT_FALSE(fs::exists(dir_ / "out" / "odd.txt"));
    }
}

// Headers read once and handed down, the archive then replaced by one whose entry is named
// "../evil.txt" (its digests made right): the entries libarchive reads are not the ones handed
// down, on the one pass and on the several-block path alike.
TEST_F(HeaderAgreement, HeadersHandedDownMustBeTheArchiveOnes) {
    for (const Shape& shape : kShapes) {
        if (std::find(shape.switches.begin(), shape.switches.end(), "-mhc=off") == shape.switches.end()) continue;
        SCOPED_TRACE(shape.label);
        const fs::path archive = Make(shape);
        const extract::ArchiveHeaders read = extract::ReadArchiveHeaders(archive.string());
        ASSERT_TRUE(read.headers.has_value());
        WriteFile(archive, EditHeader(ReadFile(archive),
                                      [](std::string& h) { Replace(h, Utf16("ab_evil.txt"), Utf16("../evil.txt")); }));
        ASSERT_TRUE(extract::ReadArchiveHeaders(archive.string()).headers.has_value());

        ExpectDamaged([&](const char* out, extract::ExtractFailure* failure) {
            return extract::Extract7z(out, archive.c_str(), read, nullptr, failure);
        });
    }
}

}  // namespace
