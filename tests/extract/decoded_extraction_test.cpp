// Extraction that takes the unpacked bytes of the blocks from elsewhere, here from the 7z program
// itself, against Extract7z reading the same archives made by the real 7z.
#include "extract/decoded_extraction.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

#include "extract/extract7z.h"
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

constexpr std::uint64_t kStartHeaderSize = 32;

// What the 7z program says an archive's blocks decode to: every entry's bytes in archive order
// ("x -so"), and each block's packed and unpacked size from its technical listing.
struct ListedArchive {
    std::string bytes;
    std::vector<DecodedBlocks::Block> blocks;
    // Per entry with data, in archive order: its path and where its bytes start.
    std::vector<std::pair<std::string, std::uint64_t>> entries;
};

ListedArchive ListArchive(const fs::path& archive) {
    ListedArchive listed;
    EXPECT_EQ(extracttest::Run7z(archive.parent_path(), {"x", "-so", archive.string()}, &listed.bytes), 0);
    std::istringstream listing(extracttest::List7z(archive));
    std::uint64_t physical = 0, headers = 0, packedAt = kStartHeaderSize, decodedAt = 0;
    std::string path, size, packed;
    bool inEntries = false;
    for (std::string line; std::getline(listing, line);) {
        auto value = [&line](const char* key) -> std::optional<std::string> {
            const std::string prefix = std::string(key) + " = ";
            if (line.rfind(prefix, 0) != 0) return std::nullopt;
            return line.substr(prefix.size());
        };
        if (line.rfind("----------", 0) == 0) inEntries = true;
        if (auto v = value("Physical Size"); v && !inEntries) physical = std::stoull(*v);
        if (auto v = value("Headers Size"); v && !inEntries) headers = std::stoull(*v);
        if (!inEntries) continue;
        if (auto v = value("Path")) path = *v;
        if (auto v = value("Size")) size = *v;
        if (auto v = value("Packed Size")) packed = *v;
        auto block = value("Block");
        if (!block || block->empty()) continue;
        const std::size_t index = std::stoul(*block);
        if (index == listed.blocks.size()) {
            // The first entry of a block carries the block's packed size.
            listed.blocks.push_back({packedAt, std::stoull(packed), 0});
            packedAt += std::stoull(packed);
        }
        EXPECT_EQ(index + 1, listed.blocks.size());
        listed.blocks.back().unpackedSize += std::stoull(size);
        listed.entries.emplace_back(path, decodedAt);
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
        if (offset + length > listed_.bytes.size() || !WaitFor(offset + length)) return false;
        std::memcpy(buffer, listed_.bytes.data() + offset, length);
        return true;
    }
    bool WaitForBlock(std::size_t index, Block* block) override {
        if (index >= listed_.blocks.size()) return false;
        std::uint64_t end = 0;
        for (std::size_t i = 0; i <= index; ++i) end += listed_.blocks[i].unpackedSize;
        if (!WaitFor(end)) return false;
        *block = listed_.blocks[index];
        return true;
    }

private:
    void Release(std::uint64_t upTo) {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = upTo;
        done_ = released_ == end_;
        changed_.notify_all();
    }
    void Feed(std::size_t step) {
        for (std::uint64_t at = 0; at < end_;) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                if (changed_.wait_for(hold, std::chrono::milliseconds(1), [this] { return stop_; })) return;
            }
            at = std::min<std::uint64_t>(at + step, end_);
            Release(at);
        }
        Release(end_);
    }
    // True once the bytes up to `end` are there; false when they never will be.
    bool WaitFor(std::uint64_t end) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return released_ >= end || done_ || stop_; });
        return released_ >= end;
    }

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
        if (S_ISREG(st.st_mode)) what += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(e.path()).string();
        if (S_ISREG(st.st_mode)) what += " " + std::to_string(std::hash<std::string>{}(ReadFile(e.path())));
        all[e.path().lexically_relative(root).string()] = what;
    }
    return all;
}

// Every path whose entry differs between two trees, with both sides.
std::vector<std::string> Differences(const fs::path& expected, const fs::path& actual) {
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
        const bool file = e.kind == extract::EntryKind::kFile;
        all.emplace_back(e.path, static_cast<int>(e.kind), e.size, e.mode, file ? e.modified.tv_sec : 0,
                         file ? e.modified.tv_nsec : 0, e.digest, e.linkTarget);
    }
    std::sort(all.begin(), all.end());
    return all;
}

// Runs an extraction and hands back its debug lines.
template <typename Run>
int Quietly(Run run, std::string* printed = nullptr) {
    testsupport::LogCapture log;
    const int result = run();
    if (printed != nullptr) {
        for (const std::string& line : log.Lines()) *printed += line + "\n";
    }
    return result;
}

int ExtractDecoded(const fs::path& out, const fs::path& archive, DecodedBlocks& decoded, Recorder* recorder = nullptr,
                   std::string* printed = nullptr) {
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
        WriteFile(root / "data" / ("d" + std::to_string(i) + ".bin"), PatternBytes(60000 + i * 1000, 20 + i));
    }
    fs::create_symlink("readme.txt", root / "docs" / "link.txt");
}

class DecodedExtraction : public ::testing::Test {
protected:
    void SetUp() override { BuildTree(dir / "src"); }
    fs::path Archive(const std::string& name, std::vector<std::string> switches) {
        switches.push_back("-snl");
        EXPECT_TRUE(Make7z(dir / "src", dir / name, switches, {"."})) << name;
        return dir / name;
    }

    QuietDebug quiet;
    TempDir dir;
};

TEST_F(DecodedExtraction, GivesWhatReadingTheArchiveGives) {
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        bool severalBlocks;
    } cases[] = {
        {"solid.7z", {}, false},
        {"blocks.7z", {"-ms=3f"}, true},
        {"plain-header.7z", {"-ms=4f", "-mhc=off"}, true},
        {"fast.7z", {"-ms=5f", "-mx=1"}, true},
    };
    for (const auto& c : cases) {
        const fs::path archive = Archive(c.name, c.switches);
        ListedArchive listed = ListArchive(archive);
        EXPECT_EQ(listed.blocks.size() > 1, c.severalBlocks) << c.name;
        ServedBlocks decoded(std::move(listed));
        const fs::path reading = dir / "reading" / c.name, fromDecoded = dir / "decoded" / c.name;
        Recorder expected, got;
        ASSERT_EQ(ExtractReading(reading, archive, &expected), 0) << c.name;
        ASSERT_EQ(ExtractDecoded(fromDecoded, archive, decoded, &got), 0) << c.name;

        EXPECT_EQ(CompareTrees(dir / "src", fromDecoded), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(Differences(reading, fromDecoded), std::vector<std::string>{}) << c.name;
        EXPECT_TRUE(fs::is_symlink(fromDecoded / "docs" / "link.txt")) << c.name;
        EXPECT_EQ(Written(got), Written(expected)) << c.name;
        EXPECT_EQ(got.totals, expected.totals) << c.name;
        ASSERT_FALSE(got.completed.empty()) << c.name;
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
        ServedBlocks decoded(listed, ServedBlocks::kNever, step);
        const fs::path out = dir / ("slow-" + std::to_string(step));
        Recorder got;
        ASSERT_EQ(ExtractDecoded(out, archive, decoded, &got), 0) << step;
        EXPECT_EQ(Differences(dir / "reading", out), std::vector<std::string>{}) << step;
        ASSERT_EQ(got.totals.size(), 1u);
        EXPECT_EQ(got.totals, expected.totals);
        EXPECT_TRUE(got.totalBeforeCompleted);
        ASSERT_GT(got.completed.size(), 1u);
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
                                         [](const auto& e) { return e.first == "text/t3.txt"; });
        ASSERT_NE(victim, listed.entries.end()) << listed.entries.size();
        listed.bytes[victim->second + 100] ^= 0x01;
        ServedBlocks decoded(listed);
        const fs::path out = dir / "out" / name;
        std::string printed;
        EXPECT_EQ(ExtractDecoded(out, archive, decoded, nullptr, &printed), 4) << name;
        EXPECT_NE(printed.find("ERROR: text/t3.txt"), std::string::npos) << printed;
        EXPECT_FALSE(fs::exists(out / "text" / "t3.txt")) << name;
        // What was written before it is whole.
        for (auto e = listed.entries.begin(); e != victim; ++e) {
            if (fs::is_symlink(dir / "src" / e->first)) continue;
            EXPECT_EQ(ReadFile(out / e->first), ReadFile(dir / "src" / e->first)) << name << " " << e->first;
        }
        for (auto e = victim + 1; e != listed.entries.end(); ++e) {
            if (fs::is_regular_file(fs::symlink_status(out / e->first))) {
                EXPECT_EQ(ReadFile(out / e->first), ReadFile(dir / "src" / e->first)) << name << " " << e->first;
            }
        }
    }
}

}  // namespace
