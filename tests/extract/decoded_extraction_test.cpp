// Extraction that takes the unpacked bytes of the blocks from elsewhere, here from the 7z program
// itself, against Extract7z reading the same archives made by the real 7z.
#include "extract/plain/decoded_extraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "extract/format/block_layout.h"
#include "extract/extract7z.h"
#include "extract/format/seven_zip_reader.h"
#include "extract/during_download/stored_copy.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/log_capture.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::DecodedBlocks;
using extract::Extract7z;
using extract::Extract7zDecoded;
using extract::kExtractNotDecodable;
using extracttest::BuildSampleTree;
using extracttest::CompareTrees;
using extracttest::Make7z;
using extracttest::Recorder;
using testsupport::PatternBytes;
using testsupport::QuietDebug;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The fixed header at the archive's start; the first block's packed bytes follow it.
constexpr std::uint64_t kStartHeaderSize = 32;

// What the 7z program says an archive's blocks decode to: every entry's bytes in archive order
// ("x -so"), and each block's packed and unpacked size from its technical listing.
struct ListedArchive {
    std::string bytes;
    // Each block as {packedStart, packedSize, unpackedSize}, in that order, as the aggregate below
    // fills it.
    std::vector<DecodedBlocks::Block> blocks;
    // Per entry with data, in archive order: its path and where its bytes start and end.
    struct Entry {
        std::string path;
        std::uint64_t start = 0;
        // One past the entry's last byte in bytes.
        std::uint64_t end = 0;
    };
    std::vector<Entry> entries;
};

ListedArchive ListArchive(const fs::path& archive) {
    ListedArchive listed;
    EXPECT_EQ(extracttest::Run7z(archive.parent_path(), {"x", "-so", archive.string()}, &listed.bytes), 0);
    std::istringstream listing(extracttest::List7z(archive));
    // packedAt starts past the start header and grows by each block's packed size. decodedAt is
    // the running offset of the entries within the unpacked bytes.
    std::uint64_t physical = 0, headers = 0, packedAt = kStartHeaderSize, decodedAt = 0;
    std::string path, size, packed;
    bool inEntries = false;
    for (std::string line; std::getline(listing, line);) {
        // Gives the text after "key = " when the line starts with that, and nothing otherwise.
        auto value = [&line](const char* key) -> std::optional<std::string> {
            const std::string prefix = std::string(key) + " = ";
            if (line.rfind(prefix, 0) != 0) return std::nullopt;
            return line.substr(prefix.size());
        };
        if (line.rfind("----------", 0) == 0) inEntries = true;
        // Physical Size and Headers Size are taken only from the archive part, before the
        // separator.
        if (auto v = value("Physical Size"); v && !inEntries) physical = std::stoull(*v);
        if (auto v = value("Headers Size"); v && !inEntries) headers = std::stoull(*v);
        if (!inEntries) continue;
        if (auto v = value("Path")) path = *v;
        if (auto v = value("Size")) size = *v;
        if (auto v = value("Packed Size")) packed = *v;
        auto block = value("Block");
        // Path, Size and Packed Size are kept from earlier lines until a line with a nonempty
        // Block value closes the entry.
        if (!block || block->empty()) continue;
        const std::size_t index = std::stoul(*block);
        // A block index equal to the count so far opens a new block: entries listing Block 0, 0, 1
        // push a block at the first and at the third.
        if (index == listed.blocks.size()) {
            // The first entry of a block carries the block's packed size.
            listed.blocks.push_back({packedAt, std::stoull(packed), 0});
            packedAt += std::stoull(packed);
        }
        // Entries must arrive block by block; an index that skips ahead or goes back fails here.
        EXPECT_EQ(index + 1, listed.blocks.size());
        // A block's unpacked size is the sum of its entries' sizes.
        listed.blocks.back().unpackedSize += std::stoull(size);
        listed.entries.push_back({path, decodedAt, decodedAt + std::stoull(size)});
        decodedAt += std::stoull(size);
    }
    // The blocks as worked out fill the archive but for its headers (the start header counted).
    EXPECT_EQ(packedAt - kStartHeaderSize + headers, physical) << archive;
    EXPECT_EQ(decodedAt, listed.bytes.size()) << archive;
    return listed;
}

// Serves listed blocks as a decoder would: every byte at once, or released a step at a time by a
// thread of its own; from `failFrom` on, it fails as a decoder that gave up.
class ServedBlocks final : public DecodedBlocks {
public:
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    explicit ServedBlocks(ListedArchive listed, std::uint64_t failFrom = kNever, std::size_t step = 0)
        : listed_(std::move(listed)), end_(std::min<std::uint64_t>(failFrom, listed_.bytes.size())) {
        // A step of 0 releases everything in the constructor; any other step has a thread release
        // that many bytes about every millisecond.
        if (step == 0) {
            Release(end_);
        } else {
            feeder_ = std::thread([this, step] { Feed(step); });
        }
    }
    ~ServedBlocks() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        if (feeder_.joinable()) feeder_.join();
    }

    bool Read(std::uint64_t offset, void* buffer, std::size_t length) override {
        // A range past the listed bytes fails at once. Otherwise the call waits until the released
        // bytes cover offset + length or the source ends.
        if (offset + length > listed_.bytes.size() || !WaitFor(offset + length)) return false;
        std::memcpy(buffer, listed_.bytes.data() + offset, length);
        return true;
    }
    bool WaitForBlock(std::size_t index, Block* block) override {
        if (index >= listed_.blocks.size()) return false;
        std::uint64_t end = 0;
        // A block ends where the sum of the unpacked sizes up to and including it ends: sizes 10,
        // 20 and 30 make block 1 wait for 30 bytes.
        for (std::size_t i = 0; i <= index; ++i) end += listed_.blocks[i].unpackedSize;
        if (!WaitFor(end)) return false;
        *block = listed_.blocks[index];
        return true;
    }

private:
    void Release(std::uint64_t upTo) {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = upTo;
        // done_ is set once the release reaches end_; from then on, waits for bytes past it fail
        // instead of blocking.
        done_ = released_ == end_;
        changed_.notify_all();
    }
    void Feed(std::size_t step) {
        for (std::uint64_t at = 0; at < end_;) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                // Waits 1 ms between steps and returns early when the destructor sets stop_.
                if (changed_.wait_for(hold, std::chrono::milliseconds(1), [this] { return stop_; })) return;
            }
            at = std::min<std::uint64_t>(at + step, end_);
            Release(at);
        }
        // This last release also sets done_ when end_ is 0, where the loop never runs, so every
        // wait on a failFrom-0 source fails at once.
        Release(end_);
    }
    // True once the bytes up to `end` are there; false when they never will be.
    bool WaitFor(std::uint64_t end) {
        std::unique_lock<std::mutex> hold(lock_);
        // Returns when the bytes are there, when the source is done and nothing more will come, or
        // when it is being destroyed.
        changed_.wait(hold, [&] { return released_ >= end || done_ || stop_; });
        return released_ >= end;
    }

    // Blocks and bytes never change after construction; only released_, done_ and stop_ move,
    // under lock_.
    const ListedArchive listed_;
    const std::uint64_t end_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t released_ = 0;
    bool done_ = false;
    bool stop_ = false;
    std::thread feeder_;
};

// What a tree holds, by relative path: kind, mode, a digest of the bytes or the link text, and
// files' times (a folder's changes as it is written into, a link's is when it was made). Links
// are never followed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> all;
    if (!fs::exists(root)) return all;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode))
            what += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(e.path()).string();
        // A std::hash of the whole content stands for the file's bytes.
        if (S_ISREG(st.st_mode)) what += " " + std::to_string(std::hash<std::string>{}(ReadFile(e.path())));
        all[e.path().lexically_relative(root).string()] = what;
    }
    return all;
}

// Every path whose entry differs between two trees, with both sides.
std::vector<std::string> Differences(const fs::path& expected, const fs::path& actual) {
    // Reports a path as missing, as changed (expected / actual) or as extra.
    const auto want = Snapshot(expected), got = Snapshot(actual);
    std::vector<std::string> differences;
    for (const auto& [path, what] : want) {
        const auto other = got.find(path);
        if (other == got.end()) {
            differences.push_back("missing " + path);
        } else if (other->second != what) {
            differences.push_back(path + ": " + what + " / " + other->second);
        }
    }
    for (const auto& [path, what] : got) {
        if (want.count(path) == 0) differences.push_back("extra " + path);
    }
    return differences;
}

using EntryFields = std::tuple<std::string, int, std::uint64_t, std::uint32_t, long, long, std::uint32_t, std::string>;

// The written entries by path, every field compared but the times of folders and links (see
// Snapshot).
std::vector<EntryFields> Written(const Recorder& recorder) {
    std::vector<EntryFields> all;
    for (const auto& e : recorder.written) {
        // Folders and links get times of zero, so only files' times are compared.
        const bool file = e.kind == extract::EntryKind::kFile;
        all.emplace_back(e.path, static_cast<int>(e.kind), e.size, e.mode, file ? e.modified.tv_sec : 0,
                         file ? e.modified.tv_nsec : 0, e.digest, e.linkTarget);
    }
    // Sorted so that the order in which entries were written does not matter.
    std::sort(all.begin(), all.end());
    return all;
}

// Runs an extraction and hands back its debug lines.
template <typename Run>
int Quietly(Run run, std::string* printed = nullptr) {
    // LogCapture collects log lines while it lives; they are appended to printed only when a
    // string is given.
    testsupport::LogCapture log;
    const int result = run();
    if (printed != nullptr) {
        for (const std::string& line : log.Lines()) *printed += line + "\n";
    }
    return result;
}

int ExtractDecoded(const fs::path& out, const fs::path& archive, DecodedBlocks& decoded, Recorder* recorder = nullptr,
                   std::string* printed = nullptr) {
    // Same output folder and archive as ExtractReading, but the block bytes come from decoded.
    return Quietly([&] { return Extract7zDecoded(out.c_str(), archive.c_str(), decoded, recorder); }, printed);
}

int ExtractReading(const fs::path& out, const fs::path& archive, Recorder* recorder = nullptr) {
    return Quietly([&] { return Extract7z(out.c_str(), archive.c_str(), recorder); });
}

// The sample tree with a link beside it and enough files for several blocks.
void BuildTree(const fs::path& root) {
    BuildSampleTree(root);
    fs::create_directories(root / "text");
    for (int i = 0; i < 8; ++i) {
        std::string text;
        for (int line = 0; line < 1500; ++line) text += std::to_string(i * line) + " a line of text\n";
        WriteFile(root / "text" / ("t" + std::to_string(i) + ".txt"), text);
        // Eight pattern files of 60,000 to 67,000 bytes and eight text files, enough for the 3-,
        // 4- and 5-file block switches to make several blocks.
        WriteFile(root / "data" / ("d" + std::to_string(i) + ".bin"), PatternBytes(60000 + i * 1000, 20 + i));
    }
    // A relative link beside its target, so it resolves inside the extracted tree.
    fs::create_symlink("readme.txt", root / "docs" / "link.txt");
}

class DecodedExtraction : public ::testing::Test {
protected:
    void SetUp() override { BuildTree(dir / "src"); }
    fs::path Archive(const std::string& name, std::vector<std::string> switches,
                     const std::vector<std::string>& inputs = {"."}) {
        // -snl stores symbolic links as links, as the test below checks in the output.
        switches.push_back("-snl");
        EXPECT_TRUE(Make7z(dir / "src", dir / name, switches, inputs)) << name;
        return dir / name;
    }

    QuietDebug quiet;
    TempDir dir;
};

TEST_F(DecodedExtraction, GivesWhatReadingTheArchiveGives) {
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        std::size_t blocks;  // 2: several
        std::vector<std::string> inputs = {"."};
    } cases[] = {
        {"solid.7z", {}, 1},
        {"blocks.7z", {"-ms=3f"}, 2},
        {"plain-header.7z", {"-ms=4f", "-mhc=off"}, 2},
        {"fast.7z", {"-ms=5f", "-mx=1"}, 2},
        {"no-data.7z", {}, 0, {"emptydir", "empty.txt"}},
    };
    for (const auto& c : cases) {
        const fs::path archive = Archive(c.name, c.switches, c.inputs);
        ListedArchive listed = ListArchive(archive);
        // min(..., 2) turns any count above one into 2, the cases' "several".
        EXPECT_EQ(std::min<std::size_t>(listed.blocks.size(), 2), c.blocks) << c.name;
        ServedBlocks decoded(std::move(listed));
        const fs::path reading = dir / "reading" / c.name, fromDecoded = dir / "decoded" / c.name;
        Recorder expected, got;
        ASSERT_EQ(ExtractReading(reading, archive, &expected), 0) << c.name;
        ASSERT_EQ(ExtractDecoded(fromDecoded, archive, decoded, &got), 0) << c.name;

        EXPECT_EQ(Differences(reading, fromDecoded), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(Written(got), Written(expected)) << c.name;
        EXPECT_EQ(got.totals, expected.totals) << c.name;
        std::vector<std::string> gotPaths, expectedPaths;
        // Paths are made relative to each output folder, since the two runs write under different
        // roots.
        for (const auto& p : got.paths) gotPaths.push_back(fs::path(p).lexically_relative(fromDecoded).string());
        for (const auto& p : expected.paths) expectedPaths.push_back(fs::path(p).lexically_relative(reading).string());
        std::sort(gotPaths.begin(), gotPaths.end());
        std::sort(expectedPaths.begin(), expectedPaths.end());
        EXPECT_EQ(gotPaths, expectedPaths) << c.name;
        // The no-data archive has no blocks, so only its empty folder is checked.
        if (c.blocks == 0) {
            EXPECT_TRUE(fs::is_directory(fromDecoded / "emptydir"));
            continue;
        }
        EXPECT_EQ(CompareTrees(dir / "src", fromDecoded), std::vector<std::string>{}) << c.name;
        EXPECT_TRUE(fs::is_symlink(fromDecoded / "docs" / "link.txt")) << c.name;
        ASSERT_FALSE(got.completed.empty()) << c.name;
        // The last progress value equals the first total, so progress reached the whole size.
        EXPECT_EQ(got.completed.back(), got.totals.at(0)) << c.name;
    }
}

TEST_F(DecodedExtraction, WaitsForBytesReleasedBitByBit) {
    const fs::path archive = Archive("blocks.7z", {"-ms=3f"});
    ListedArchive listed = ListArchive(archive);
    ASSERT_GT(listed.blocks.size(), 2u);
    Recorder expected;
    ASSERT_EQ(ExtractReading(dir / "reading", archive, &expected), 0);
    // Steps that end inside entries, inside blocks and across their ends.
    for (std::size_t step : {4093u, 65536u}) {
        // Copies the same listing each time and releases 4093 or 65536 bytes per step.
        ServedBlocks decoded(listed, ServedBlocks::kNever, step);
        const fs::path out = dir / ("slow-" + std::to_string(step));
        Recorder got;
        ASSERT_EQ(ExtractDecoded(out, archive, decoded, &got), 0) << step;
        EXPECT_EQ(Differences(dir / "reading", out), std::vector<std::string>{}) << step;
        ASSERT_EQ(got.totals.size(), 1u);
        EXPECT_EQ(got.totals, expected.totals);
        EXPECT_TRUE(got.totalBeforeCompleted);
        ASSERT_GT(got.completed.size(), 1u);
        // Progress never goes backward while the bytes trickle in.
        EXPECT_TRUE(std::is_sorted(got.completed.begin(), got.completed.end())) << step;
        EXPECT_EQ(got.completed.back(), got.totals[0]) << step;
    }
}

TEST_F(DecodedExtraction, ADamagedByteRemovesItsFileAndFails) {
    for (const char* name : {"solid.7z", "blocks.7z"}) {
        const fs::path archive = Archive(name, name == std::string("solid.7z") ? std::vector<std::string>{}
                                                                               : std::vector<std::string>{"-ms=3f"});
        ListedArchive listed = ListArchive(archive);
        const auto victim = std::find_if(listed.entries.begin(), listed.entries.end(),
                                         [](const auto& e) { return e.path == "text/t3.txt"; });
        ASSERT_NE(victim, listed.entries.end()) << listed.entries.size();
        // Flips one bit 100 bytes into t3.txt in the served bytes; the archive file itself is
        // untouched.
        listed.bytes[victim->start + 100] ^= 0x01;
        ServedBlocks decoded(listed);
        const fs::path out = dir / "out" / name;
        std::string printed;
        EXPECT_EQ(ExtractDecoded(out, archive, decoded, nullptr, &printed), 4) << name;
        EXPECT_NE(printed.find("ERROR: text/t3.txt"), std::string::npos) << printed;
        EXPECT_FALSE(fs::exists(out / "text" / "t3.txt")) << name;
        // What was written before it is whole.
        for (auto e = listed.entries.begin(); e != victim; ++e) {
            // Links are skipped, since ReadFile would read their targets.
            if (fs::is_symlink(dir / "src" / e->path)) continue;
            EXPECT_EQ(ReadFile(out / e->path), ReadFile(dir / "src" / e->path)) << name << " " << e->path;
        }
        for (auto e = victim + 1; e != listed.entries.end(); ++e) {
            // Entries after the damaged one may or may not be written, but those that are must be
            // whole.
            if (fs::is_regular_file(fs::symlink_status(out / e->path))) {
                EXPECT_EQ(ReadFile(out / e->path), ReadFile(dir / "src" / e->path)) << name << " " << e->path;
            }
        }
    }
}

// A decoder that gives up part-way: the extraction fails soon after, and what it wrote is whole.
TEST_F(DecodedExtraction, ASourceThatFailsPartWayEndsTheExtraction) {
    const fs::path archive = Archive("blocks.7z", {"-ms=3f"});
    const ListedArchive listed = ListArchive(archive);
    struct Case {
        const char* name;
        std::uint64_t failFrom;
        std::size_t step;
    } cases[] = {
        {"nothing", 0, 0},
        {"half", listed.bytes.size() / 2, 0},
        {"half-slowly", listed.bytes.size() / 2, 8192},
        {"last-byte", listed.bytes.size() - 1, 65536},
    };
    for (const auto& c : cases) {
        ServedBlocks decoded(listed, c.failFrom, c.step);
        const fs::path out = dir / "out" / c.name;
        const auto start = std::chrono::steady_clock::now();
        std::string printed;
        EXPECT_EQ(ExtractDecoded(out, archive, decoded, nullptr, &printed), 4) << c.name;
        // Twenty seconds bound how long a failing source may hold up the extraction.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
        EXPECT_NE(printed.find("can not be read"), std::string::npos) << printed;
        // Entries ending past the failure are not there; those before it are whole.
        for (const auto& e : listed.entries) {
            const fs::path written = out / e.path;
            // An entry ending past failFrom cannot have all its bytes, so it must be absent. With
            // failFrom 5,000, an entry spanning 4,000 to 6,000 is absent.
            if (e.end > c.failFrom) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(written))) << c.name << " " << e.path;
            } else if (fs::is_regular_file(fs::symlink_status(written))) {
                EXPECT_EQ(ReadFile(written), ReadFile(dir / "src" / e.path)) << c.name << " " << e.path;
            }
        }
    }
}

// Blocks that the decoder found elsewhere, of other sizes, or not at all fail the extraction,
// never leaving its result a success.
TEST_F(DecodedExtraction, BlocksOtherThanTheHeadersSayFail) {
    const fs::path archive = Archive("blocks.7z", {"-ms=3f"});
    const ListedArchive listed = ListArchive(archive);
    ASSERT_GT(listed.blocks.size(), 3u);
    const std::size_t last = listed.blocks.size() - 1;
    struct Case {
        const char* name;
        std::size_t block;
        void (*change)(ListedArchive&, std::size_t);
    } cases[] = {
        {"first-elsewhere", 0, [](ListedArchive& l, std::size_t b) { l.blocks[b].packedStart += 1; }},
        {"middle-packed-longer", 2, [](ListedArchive& l, std::size_t b) { l.blocks[b].packedSize += 1; }},
        {"last-packed-shorter", last, [](ListedArchive& l, std::size_t b) { l.blocks[b].packedSize -= 1; }},
        {"last-unpacked-longer", last,
         [](ListedArchive& l, std::size_t b) {
             l.blocks[b].unpackedSize += 1;
             // The extra byte keeps bytes in step with the grown block, so only the size disagrees
             // with the headers.
             l.bytes += 'x';
         }},
        {"last-missing", last, [](ListedArchive& l, std::size_t) { l.blocks.pop_back(); }},
    };
    for (const auto& c : cases) {
        // Each case starts from a copy of the true listing.
        ListedArchive changed = listed;
        c.change(changed, c.block);
        ServedBlocks decoded(changed);
        const fs::path out = dir / "out" / c.name;
        std::string printed;
        EXPECT_EQ(ExtractDecoded(out, archive, decoded, nullptr, &printed), 4) << c.name;
        // The message must name the changed block. For last-missing, that is the index just past
        // the shortened list.
        EXPECT_NE(printed.find("block " + std::to_string(c.block)), std::string::npos) << c.name << "\n" << printed;
    }
}

// Blocks with digests of their own (the 7z program leaves them out, the format allows them) keep
// them in the stored copy, where libarchive checks an entry alone in its block against them.
TEST_F(DecodedExtraction, BlockDigestsAreKeptInTheCopy) {
    fs::create_directories(dir / "two");
    WriteFile(dir / "two" / "a.bin", PatternBytes(5000, 9));
    WriteFile(dir / "two" / "b.txt", ReadFile(dir / "src" / "docs" / "readme.txt"));
    // -ms=1f gives each of the two files a block of its own.
    ASSERT_TRUE(Make7z(dir / "two", dir / "two.7z", {"-ms=1f"}, {"a.bin", "b.txt"}));
    std::optional<extract::SevenZipHeaders> headers = extract::ReadSevenZipHeaders((dir / "two.7z").string());
    ASSERT_TRUE(headers);
    ASSERT_EQ(headers->folders.size(), 2u);
    // The 7z program wrote no digest for the block.
    ASSERT_FALSE(headers->folders[0].crc);
    // The entries' digests: the id, "all defined", a.bin's and b.txt's digests, the end.
    const std::vector<std::uint8_t> entryDigests = headers->subStreamsInfo;
    ASSERT_EQ(entryDigests.size(), 12u);
    ASSERT_EQ(entryDigests[1], 0x0A);
    ASSERT_EQ(entryDigests[2], 1);
    // a.bin's digest moves to its block; only b.txt's stays with the entries.
    std::uint32_t first = 0;
    // Builds a.bin's four digest bytes least significant first: bytes 01 02 03 04 give 0x04030201.
    for (int i = 3; i >= 0; --i) first = first << 8 | entryDigests[3 + i];
    headers->folders[0].crc = first;
    // A new three-byte lead-in, followed by the original bytes from index 7: b.txt's four digest
    // bytes and the end.
    headers->subStreamsInfo = {0x08, 0x0A, 0x01};
    headers->subStreamsInfo.insert(headers->subStreamsInfo.end(), entryDigests.begin() + 7, entryDigests.end());

    for (bool damaged : {false, true}) {
        ListedArchive listed = ListArchive(dir / "two.7z");
        // Byte 10 of the served bytes lies in a.bin, whose own digest now sits only with its
        // block.
        if (damaged) listed.bytes[10] ^= 0x01;
        ServedBlocks decoded(listed);
        // The reader opens a copy built from the edited headers and the served blocks, not the
        // archive file.
        extract::StoredCopy copy(*headers, decoded);
        extract::SevenZipReader reader;
        ASSERT_EQ(reader.Open(copy), extract::OpenStatus::kOk) << reader.Error();
        std::map<std::string, std::string> read;
        std::vector<extract::OperationResult> failures;
        extract::EntryInfo entry;
        while (reader.NextEntry(entry) == extract::SevenZipReader::Next::kEntry) {
            std::string& bytes = read[entry.name.value_or("")];
            const void* data = nullptr;
            std::size_t size = 0;
            std::uint64_t offset = 0;
            extract::OperationResult result = extract::OperationResult::kOk;
            extract::SevenZipReader::Block block;
            while ((block = reader.ReadBlock(&data, &size, &offset, &result)) ==
                   extract::SevenZipReader::Block::kData) {
                // offset places each piece; the resize drops or pads the string to it before
                // appending.
                bytes.resize(offset);
                bytes.append(static_cast<const char*>(data), size);
            }
            // An entry that ends in kError records its result.
            if (block == extract::SevenZipReader::Block::kError) failures.push_back(result);
        }
        if (damaged) {
            EXPECT_EQ(failures, std::vector<extract::OperationResult>{extract::OperationResult::kCrcError});
        } else {
            EXPECT_EQ(failures, std::vector<extract::OperationResult>{});
            EXPECT_EQ(read["a.bin"], ReadFile(dir / "two" / "a.bin"));
            EXPECT_EQ(read["b.txt"], ReadFile(dir / "two" / "b.txt"));
        }
    }
}

// Entries that would land outside the output folder are refused as Extract7z refuses them.
TEST(DecodedExtractionRefusal, HostileEntriesWriteNothingOutside) {
    QuietDebug quiet;
    TempDir dir;
    fs::create_directories(dir / "make" / "sub");
    fs::create_directories(dir / "make" / "links");
    WriteFile(dir / "make" / "escape.txt", "climbed out");
    WriteFile(dir / "make" / "absolute.txt", "rooted");
    WriteFile(dir / "make" / "sub" / "fine.txt", "fine");
    WriteFile(dir / "make" / "links" / "fine.txt", "fine");
    // The link points two levels above links/.
    fs::create_symlink("../../outside", dir / "make" / "links" / "up");
    struct Case {
        const char* archive;
        fs::path folder;
        std::vector<std::string> switches;
        std::vector<std::string> inputs;
    } cases[] = {
        {"dotdot.7z", dir / "make" / "sub", {"-spf"}, {"fine.txt", "../escape.txt"}},
        {"absolute.7z", dir / "make", {"-spf"}, {"sub/fine.txt", (dir / "make" / "absolute.txt").string()}},
        {"up-link.7z", dir / "make" / "links", {"-snl"}, {"fine.txt", "up"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Make7z(c.folder, dir / c.archive, c.switches, c.inputs)) << c.archive;
    }
    // The listing confirms the archive really stores a ".." path.
    ASSERT_NE(extracttest::List7z(dir / "dotdot.7z").find("Path = ../escape.txt"), std::string::npos);
    // Removed so that, if it reappears, an absolute entry was written outside the output.
    fs::remove(dir / "make" / "absolute.txt");
    for (const auto& c : cases) {
        ServedBlocks decoded(ListArchive(dir / c.archive));
        const fs::path out = dir / "work" / "game" / "out";
        // Each case starts from an empty work folder.
        fs::remove_all(dir / "work");
        EXPECT_EQ(ExtractDecoded(out, dir / c.archive, decoded), 4) << c.archive;
        EXPECT_FALSE(fs::exists(dir / "work" / "game" / "escape.txt")) << c.archive;
        EXPECT_FALSE(fs::exists(dir / "make" / "absolute.txt")) << c.archive;
        EXPECT_FALSE(fs::exists(fs::symlink_status(out / "up"))) << c.archive;
        std::vector<std::string> outside;
        for (const auto& e : fs::recursive_directory_iterator(dir / "work")) {
            // Anything whose path relative to out starts with ".." lies outside it, except game,
            // the output's parent.
            if (e.path().lexically_relative(out).string().rfind("..", 0) == 0 && e.path() != out &&
                e.path() != dir / "work" / "game") {
                outside.push_back(e.path().string());
            }
        }
        EXPECT_EQ(outside, std::vector<std::string>{}) << c.archive;
    }
}

// Archives whose blocks are not single LZMA2 streams: nothing is done, not even the output
// folder, so that the caller can extract them as usual; nothing is asked of the source (it has
// nothing to give).
TEST(DecodedExtractionRefusal, ArchivesOfOtherMethodsAreLeftAlone) {
    QuietDebug quiet;
    TempDir dir;
    BuildSampleTree(dir / "src");
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        const char* method;  // as the 7z program lists it
    } cases[] = {
        {"ppmd.7z", {"-m0=PPMd"}, "PPMD"}, {"lzma.7z", {"-m0=LZMA"}, "LZMA:"},      {"copy.7z", {"-m0=Copy"}, "Copy"},
        {"bcj.7z", {"-mf=BCJ"}, "BCJ"},    {"encrypted.7z", {"-psecret"}, "7zAES"},
    };
    // An empty source: every read from it fails, which would show as a result other than
    // kExtractNotDecodable.
    ServedBlocks decoded(ListedArchive{});
    for (const auto& c : cases) {
        const fs::path archive = dir / c.name;
        ASSERT_TRUE(Make7z(dir / "src", archive, c.switches, {"."})) << c.name;
        ASSERT_NE(extracttest::List7z(archive).find(c.method), std::string::npos) << c.name;
        EXPECT_EQ(ExtractDecoded(dir / "out" / c.name, archive, decoded), kExtractNotDecodable) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out")) << c.name;
        // Extract7z handles the same archives and fails only the encrypted one, made with a
        // password.
        EXPECT_EQ(ExtractReading(dir / "reading" / c.name, archive), c.switches[0] == "-psecret" ? 4 : 0) << c.name;
    }
    // Not an archive at all.
    EXPECT_EQ(ExtractDecoded(dir / "out" / "none", dir / "src" / "docs" / "readme.txt", decoded), kExtractNotDecodable);
    EXPECT_FALSE(fs::exists(dir / "out"));
    // The same tree packed with LZMA2 is extracted.
    ASSERT_TRUE(Make7z(dir / "src", dir / "lzma2.7z", {}, {"."}));
    ServedBlocks lzma2(ListArchive(dir / "lzma2.7z"));
    // With LZMA2 the same tree is extracted from the served bytes.
    EXPECT_EQ(ExtractDecoded(dir / "out" / "lzma2", dir / "lzma2.7z", lzma2), 0);
    EXPECT_EQ(CompareTrees(dir / "src", dir / "out" / "lzma2"), std::vector<std::string>{});
}

// An archive larger unpacked than the free space is refused before any decoded byte is read,
// its sizes taken from the archive's own headers.
TEST(DecodedExtractionRefusal, AnArchiveLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
    QuietDebug quiet;
    TempDir dir;
    std::string why;
    auto disk = testsupport::ScratchMount::Tmpfs(dir / "disk", 16 << 20, &why);
    if (!disk) GTEST_SKIP() << "no small filesystem to fill: " << why;
    // MakeBombArchive builds bomb.7z in dir and returns its path.
    ASSERT_EQ(extracttest::MakeBombArchive(dir.path()), dir / "bomb.7z");

    struct statvfs before {};
    ASSERT_EQ(statvfs(disk->path().c_str(), &before), 0);
    // A source with no bytes at all: reading one would fail the extraction with another result.
    ServedBlocks decoded(ListArchive(dir / "bomb.7z"), 0);
    std::string printed;
    EXPECT_EQ(ExtractDecoded(disk->path() / "game", dir / "bomb.7z", decoded, nullptr, &printed),
              extract::kExtractNoSpace);
    EXPECT_NE(printed.find("ERROR: " + (dir / "bomb.7z").string() + " : unpacks to " +
                           std::to_string(extracttest::kBombUnpackedSize) + " bytes"),
              std::string::npos)
        << printed;
    // Extract7z refuses the archive in the same way.
    EXPECT_EQ(ExtractReading(disk->path() / "game", dir / "bomb.7z"), extract::kExtractNoSpace);
    struct statvfs after {};
    ASSERT_EQ(statvfs(disk->path().c_str(), &after), 0);
    // Free space matches before and after both refusals.
    EXPECT_EQ(after.f_bavail, before.f_bavail);
    EXPECT_TRUE(fs::is_empty(disk->path() / "game"));
}

}  // namespace
