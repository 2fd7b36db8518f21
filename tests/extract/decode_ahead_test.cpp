// The decoder that follows a download: real archives made by the 7z program, real files that grow
// while it reads them, and a cache that never shows up in its folder.
#include "extract/during_download/decode_ahead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extract/format/block_layout.h"
#include "extract/during_download/decode_room.h"
#include "extract/entries/nameless_file.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::DecodeAhead;
using extract::DecodedBlocks;
using extracttest::BuildSampleTree;
using extracttest::Make7z;
using extracttest::Run7z;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using Clock = std::chrono::steady_clock;

// The sample tree and files large enough that blocks take several reads and writes of the decoder.
void BuildTree(const fs::path& root) {
    BuildSampleTree(root);
    std::string text;
    // Every line carries a different number, so the text is spread over about 90000 distinct
    // lines.
    for (int i = 0; i < 90000; ++i) text += "entry " + std::to_string(i * 7919 % 100003) + " of the game data\n";
    WriteFile(root / "data" / "text.txt", text);
    // 3u << 20 is 3,145,728 bytes of PatternBytes.
    WriteFile(root / "data" / "noise.bin", PatternBytes(3u << 20, 11));
}

// What the 7z program decodes: every file's bytes in archive order.
std::string Unpacked(const fs::path& archive) {
    std::string bytes;
    // Runs with the archive's folder as working directory. `x -so` writes every extracted file to
    // standard output, and Run7z collects that output into bytes. A nonzero exit fails the test,
    // but whatever bytes arrived are still returned.
    EXPECT_EQ(Run7z(archive.parent_path(), {"x", "-so", archive.string()}, &bytes), 0);
    return bytes;
}

// Packed size of each block, from the first entry the 7z program lists in it.
std::vector<std::uint64_t> ListedPackedSizes(const fs::path& archive) {
    std::istringstream listing(extracttest::List7z(archive));
    std::map<int, std::uint64_t> sizes;
    std::uint64_t packed = 0;
    bool entries = false;
    for (std::string line; std::getline(listing, line);) {
        // Only lines after the first dashed separator describe entries; the lines before it
        // describe the archive as a whole.
        if (line.rfind("----------", 0) == 0) entries = true;
        if (!entries) continue;
        // The packed size is remembered from entry to entry and is not reset, so the Block line
        // that follows uses whatever was last seen. An empty value counts as 0, and 0 is never
        // stored.
        if (line.rfind("Packed Size = ", 0) == 0) {
            const std::string value = line.substr(14);
            packed = value.empty() ? 0 : std::stoull(value);
        } else if (line.rfind("Block = ", 0) == 0 && line.size() > 8 && packed > 0) {
            // emplace keeps the first size stored for a block index, so later entries of the same
            // block, still carrying the old packed value, change nothing.
            sizes.emplace(std::stoi(line.substr(8)), packed);
        }
    }
    std::vector<std::uint64_t> out;
    out.reserve(sizes.size());
    // The map's key order puts the sizes in block order.
    for (const auto& [block, size] : sizes) out.push_back(size);
    return out;
}

std::vector<std::string> Listing(const fs::path& folder) {
    // Lists only the entries directly in folder, not recursively. The tests use an empty result to
    // show that the cache file never has a name there.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

// Reads everything the decoder made, block by block, and checks the blocks against the archive.
std::string ReadAllBlocks(DecodeAhead& decoder, const fs::path& archive) {
    const auto layout = extract::ReadBlockLayout(archive.string());
    EXPECT_TRUE(layout.has_value());
    if (!layout) return {};
    const auto packed = ListedPackedSizes(archive);
    EXPECT_EQ(packed.size(), layout->blockSizes.size());
    std::string all;
    // Packed data begins right after the 32-byte start header, and each block's packed bytes
    // follow the previous block's, so the expected start is a running sum.
    std::uint64_t packedStart = 32;
    for (std::size_t i = 0; i < layout->blockSizes.size(); ++i) {
        DecodedBlocks::Block block;
        EXPECT_TRUE(decoder.WaitForBlock(i, &block)) << "block " << i;
        EXPECT_EQ(block.packedStart, packedStart) << "block " << i;
        // The guard keeps a listing shorter than the layout, already reported above, from indexing
        // past the end of packed.
        if (i < packed.size()) {
            EXPECT_EQ(block.packedSize, packed[i]) << "block " << i;
        }
        EXPECT_EQ(block.unpackedSize, layout->blockSizes[i]) << "block " << i;
        packedStart += block.packedSize;
        std::string bytes(block.unpackedSize, '\0');
        // Each block is read at the running offset all.size(), so the decoded output is one
        // continuous range. With blocks of 100 and 50 bytes, for example, the second read starts
        // at offset 100.
        EXPECT_TRUE(decoder.Read(all.size(), bytes.data(), bytes.size())) << "block " << i;
        all += bytes;
    }
    DecodedBlocks::Block none;
    // Asking for one block past the last, and for one byte past the end, must both fail, which
    // shows the decoder stops exactly where the layout ends.
    EXPECT_FALSE(decoder.WaitForBlock(layout->blockSizes.size(), &none));
    char past = 0;
    EXPECT_FALSE(decoder.Read(all.size(), &past, 1));
    return all;
}

// Appends `bytes` to `temp` in small pieces with short pauses, renaming it to `final` half-way,
// once `mayRename` says so.
class SlowDownload {
public:
    SlowDownload(std::string bytes, fs::path temp, fs::path final, std::function<bool()> mayRename)
        : bytes_(std::move(bytes)), temp_(std::move(temp)), final_(std::move(final)), mayRename_(std::move(mayRename)) {
        // The writer thread starts in the constructor body, after every member it uses has been
        // initialised.
        thread_ = std::thread([this] { Run(); });
    }
    // Joining here means that, once the object leaves scope, every byte has been written and the
    // rename has happened.
    ~SlowDownload() { thread_.join(); }
    bool Renamed() const { return renamed_; }

private:
    void Run() {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the decoder starts first
        // Opening the stream creates the temp file only now, 60 ms after the decoder has started
        // looking for it.
        std::ofstream out(temp_, std::ios::binary);
        constexpr std::size_t kStep = 96 * 1024;
        for (std::size_t done = 0; done < bytes_.size();) {
            const std::size_t n = std::min(kStep, bytes_.size() - done);
            out.write(bytes_.data() + done, static_cast<std::streamsize>(n));
            // Each step is flushed so that its bytes reach the file before the next one, where the
            // decoder can read them.
            out.flush();
            done += n;
            // The rename happens once, at the first step that reaches half. For a 1,000,000-byte
            // archive with 98,304-byte steps, this is after the sixth step: 589,824 ≥ 500,000,
            // while five steps give only 491,520.
            if (!renamed_ && done >= bytes_.size() / 2) {
                // Waits up to 1000 × 5 ms = 5 s for mayRename_ and renames anyway when the time
                // runs out. A decoder that never reports the temp name then fails a later check
                // instead of hanging the test.
                for (int i = 0; i < 1000 && !mayRename_(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // The rename leaves the open stream attached to the same file, which it keeps
                // writing under the new name.
                fs::rename(temp_, final_);
                renamed_ = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }

    std::string bytes_;
    fs::path temp_, final_;
    std::function<bool()> mayRename_;
    // Atomic because the test thread polls Renamed while this thread sets it.
    std::atomic<bool> renamed_{false};
    std::thread thread_;
};

class DecodeAheadTest : public ::testing::Test {
protected:
    // One tree and one solid archive of it for every test: making archives is what takes time.
    static void SetUpTestSuite() {
        // Allocated with new so that it outlives each test and lasts the whole suite;
        // TearDownTestSuite deletes it.
        shared_ = new TempDir;
        BuildTree(*shared_ / "src");
        ASSERT_TRUE(Make7z(*shared_ / "src", *shared_ / "solid.7z", {}, {"."}));
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    // Each test gets a fresh dir_ with an empty cache folder, and the tests check that this folder
    // stays empty.
    void SetUp() override { fs::create_directories(dir_ / "cache"); }

    static fs::path Source() { return *shared_ / "src"; }
    // An archive of the tree made with `switches`, or without any, this test's copy of the solid one.
    fs::path Archive(const std::string& name, const std::vector<std::string>& switches) {
        fs::path archive = dir_ / name;
        if (switches.empty()) {
            // Copying the shared archive avoids building it again, and a test that damages its
            // archive changes only its own copy.
            fs::copy_file(*shared_ / "solid.7z", archive);
        } else {
            EXPECT_TRUE(Make7z(Source(), archive, switches, {"."})) << name;
        }
        return archive;
    }
    std::string Cache() const { return (dir_ / "cache").string(); }

    static TempDir* shared_;
    TempDir dir_;
};

TempDir* DecodeAheadTest::shared_ = nullptr;

TEST_F(DecodeAheadTest, DecodesCompleteArchivesOfOneAndSeveralBlocks) {
    const struct {
        const char* name;
        std::vector<std::string> switches;
        std::size_t blocks;  // 0: several
    } cases[] = {
        {"solid.7z", {}, 1},
        {"plain-header.7z", {"-mhc=off"}, 1},
        {"per-file.7z", {"-ms=1f"}, 8},
        {"per-extension.7z", {"-ms=e", "-mx=9"}, 0},
        // Many threads with a small dictionary: one stream whose dictionary is reset every 4 MiB.
        {"resets.7z", {"-mmt=8", "-md=1m"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = Archive(c.name, c.switches);
        const auto layout = extract::ReadBlockLayout(archive.string());
        ASSERT_TRUE(layout.has_value());
        // A count of 0 only asks for more than one block, as in the per-extension case, whose
        // exact count the test does not fix.
        if (c.blocks != 0) {
            ASSERT_EQ(layout->blockSizes.size(), c.blocks);
        } else {
            ASSERT_GT(layout->blockSizes.size(), 1u);
        }
        // The first name, ending in .kv!, never exists here, so the decoder has to take the
        // second: the finished archive.
        auto decoder = DecodeAhead::Start({archive.string() + ".kv!", archive.string()}, Cache());
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(ReadAllBlocks(*decoder, archive), Unpacked(archive));
        EXPECT_FALSE(decoder->GaveUp());
        // Even after a full decode the cache folder has no entry.
        EXPECT_TRUE(Listing(dir_ / "cache").empty());
    }
}

TEST_F(DecodeAheadTest, AWindowedDecoderServesOneForwardReaderFromMemory) {
    for (const auto& switches : {std::vector<std::string>{}, std::vector<std::string>{"-ms=1f"}}) {
        const fs::path archive = Archive(switches.empty() ? "solid.7z" : "per-file.7z", switches);
        SCOPED_TRACE(archive.filename().string());
        const std::string expected = Unpacked(archive);
        // 512u << 10 is 524,288 bytes, so expected must exceed 1,572,864 bytes to take the reader
        // round the window at least three times.
        ASSERT_GT(expected.size(), 3u * (512u << 10));  // goes round the window several times
        // Takes a window size instead of a cache folder, so the bytes are served from memory.
        auto decoder = DecodeAhead::StartWindowed({archive.string()}, 512u << 10);
        ASSERT_NE(decoder, nullptr);
        std::string all;
        // 50000 does not divide 524,288, so some reads cross the window's end. The read at offset
        // 500,000, for example, runs to 550,000.
        constexpr std::size_t kStep = 50000;
        while (all.size() < expected.size()) {
            std::string piece(std::min(kStep, expected.size() - all.size()), '\0');
            ASSERT_TRUE(decoder->Read(all.size(), piece.data(), piece.size())) << all.size();
            all += piece;
        }
        EXPECT_TRUE(all == expected);
        char byte = 0;
        EXPECT_FALSE(decoder->Read(0, &byte, 1)) << "the bytes before the last read are dropped";
        EXPECT_FALSE(decoder->Read(all.size(), &byte, 1)) << "nothing past the last block";
        EXPECT_FALSE(decoder->GaveUp());
        EXPECT_TRUE(Listing(dir_ / "cache").empty());
    }
    // A window of 256 KiB is refused by StartWindowed itself, returning nullptr rather than a
    // decoder.
    EXPECT_EQ(DecodeAhead::StartWindowed({"unused"}, 256u << 10), nullptr) << "no room beside a piece";
}

TEST_F(DecodeAheadTest, FollowsADownloadThroughItsRename) {
    // Several blocks; and one stream decoded in pieces on several threads.
    for (const auto& [name, switches] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"blocks.7z", {"-ms=3f"}}, {"resets.7z", {"-mmt=8", "-md=1m"}}}) {
        SCOPED_TRACE(name);
        const fs::path archive = Archive(name, switches);
        // resets.7z must hold at least two LZMA2 restart points, or the case would not decode one
        // stream in several pieces.
        if (name == "resets.7z") ASSERT_GE(extracttest::Lzma2Restarts(archive).size(), 2u);
        const std::string bytes = ReadFile(archive);
        const std::string expected = Unpacked(archive);
        const fs::path temp = dir_ / ("game-" + name + ".kv!"), final = dir_ / ("game-" + name);
        auto decoder = DecodeAhead::Start({temp.string(), final.string()}, Cache());
        ASSERT_NE(decoder, nullptr);
        // The download has not begun, so there is no temp file for the decoder to be reading.
        EXPECT_FALSE(decoder->Reads(temp.string()));
        std::string tail(4096, '\0');
        std::atomic<bool> sawTemp{false};
        {
            // The writer may rename only once the decoder reports reading the temp name. sawTemp
            // keeps the last answer so that it can be checked after the download ends.
            SlowDownload download(bytes, temp, final, [&] { return sawTemp = decoder->Reads(temp.string()); });
            while (!download.Renamed()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Still decoding: the cache is open and has no name.
            EXPECT_TRUE(Listing(dir_ / "cache").empty());
            // Reading the last 4096 bytes waits until the decoder reaches the end of the stream,
            // which needs bytes written after the rename. The scope then closes with SlowDownload
            // joining the writer.
            ASSERT_TRUE(decoder->Read(expected.size() - tail.size(), tail.data(), tail.size()));
        }
        EXPECT_TRUE(sawTemp.load());
        // After the rename, the same open file answers to the final name.
        EXPECT_TRUE(decoder->Reads(final.string()));
        EXPECT_EQ(tail, expected.substr(expected.size() - tail.size()));
        EXPECT_EQ(ReadAllBlocks(*decoder, final), expected);
        EXPECT_FALSE(decoder->GaveUp());
        // Destroying the decoder joins it and closes the cache, and the folder is still empty
        // afterwards.
        decoder.reset();
        EXPECT_TRUE(Listing(dir_ / "cache").empty());
    }
}

TEST_F(DecodeAheadTest, OpensTheFinalNameWhenTheDownloadEndedFirst) {
    const fs::path archive = Archive("solid.7z", {});
    auto decoder = DecodeAhead::Start({archive.string() + ".kv!", archive.string()}, Cache());
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(ReadAllBlocks(*decoder, archive), Unpacked(archive));
    // The temp name never existed, so the file the decoder reads is the final one.
    EXPECT_TRUE(decoder->Reads(archive.string()));
}

TEST_F(DecodeAheadTest, ReadsOnlyTheFileItOpened) {
    const fs::path archive = Archive("solid.7z", {});
    auto decoder = DecodeAhead::Start({archive.string()}, Cache());
    ASSERT_NE(decoder, nullptr);
    DecodedBlocks::Block block;
    // Waiting for block 0 ensures the decoder has opened its file before Reads is asked.
    ASSERT_TRUE(decoder->WaitForBlock(0, &block));
    EXPECT_TRUE(decoder->Reads(archive.string()));
    EXPECT_FALSE(decoder->Reads((dir_ / "missing.7z").string()));
    const std::string bytes = ReadFile(archive);
    fs::remove(archive);
    // Reads answers for the opened file, not for its path: a new file with the same name and bytes
    // gives false.
    WriteFile(archive, bytes);  // same name and bytes, another file
    EXPECT_FALSE(decoder->Reads(archive.string()));
}

TEST_F(DecodeAheadTest, ReadsGivesADecoderStillLookingTimeToOpenItsFile) {
    const fs::path archive = Archive("solid.7z", {});
    const fs::path later = dir_ / "later.7z";
    auto decoder = DecodeAhead::Start({later.string()}, Cache());
    ASSERT_NE(decoder, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // it has looked and found nothing
    fs::copy_file(archive, later);
    // A download that ends between two looks: asked at once, it still names the file.
    EXPECT_TRUE(decoder->Reads(later.string(), std::chrono::seconds(5)));
}

TEST_F(DecodeAheadTest, StopEndsAWaitingRead) {
    const fs::path archive = Archive("solid.7z", {});
    const std::string bytes = ReadFile(archive);
    const fs::path temp = dir_ / "game.7z.kv!";
    // Only half the archive is ever written, so a read of the last decoded byte cannot be
    // satisfied.
    WriteFile(temp, bytes.substr(0, bytes.size() / 2));  // the download stalls half-way
    auto decoder = DecodeAhead::Start({temp.string()}, Cache());
    ASSERT_NE(decoder, nullptr);
    const std::string expected = Unpacked(archive);
    // Holds -1 while the reader thread is blocked, then 1 or 0 for Read's result.
    std::atomic<int> result{-1};
    std::thread reader([&] {
        char last = 0;
        result = decoder->Read(expected.size() - 1, &last, 1) ? 1 : 0;
    });
    // The 200 ms show that Read blocks rather than fails while the download stalls.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(result.load(), -1);  // still waiting for bytes that do not come
    EXPECT_FALSE(decoder->GaveUp());
    const auto stopped = Clock::now();
    decoder->Stop();
    reader.join();
    // Stop must wake the blocked Read and let the thread finish within five seconds.
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(5));
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(decoder->GaveUp());
    decoder->Stop();  // again: nothing happens
    DecodedBlocks::Block block;
    // Once stopped, the decoder answers no further block requests.
    EXPECT_FALSE(decoder->WaitForBlock(0, &block));
    decoder.reset();  // joins
    EXPECT_TRUE(Listing(dir_ / "cache").empty());
}

TEST_F(DecodeAheadTest, StopEndsTheWaitForTheFileToAppear) {
    // Neither name ever exists, so the decoder keeps looking. WaitForBlock blocks until the
    // stopper thread calls Stop, 100 ms later.
    auto decoder = DecodeAhead::Start({(dir_ / "never.7z.kv!").string(), (dir_ / "never.7z").string()}, Cache());
    ASSERT_NE(decoder, nullptr);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        decoder->Stop();
    });
    DecodedBlocks::Block block;
    EXPECT_FALSE(decoder->WaitForBlock(0, &block));
    stopper.join();
    EXPECT_TRUE(decoder->GaveUp());
}

// Damages the archive's byte at `offset` (counted from the end when negative).
void Damage(const fs::path& archive, long offset) {
    std::string bytes = ReadFile(archive);
    // A negative offset counts back from the size: with offset -20 and a 1000-byte file, at is
    // 980.
    const std::size_t at = offset >= 0 ? static_cast<std::size_t>(offset) : bytes.size() + offset;
    // XOR with a nonzero constant always changes the byte.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    WriteFile(archive, bytes);
}

TEST_F(DecodeAheadTest, GivesUpCleanlyOnWhatItCannotDecode) {
    const struct {
        const char* name;
        std::vector<std::string> switches;
        long damageAt;  // 0: none
    } cases[] = {
        {"ppmd.7z", {"-m0=PPMd", "-mx=1"}, 0},
        {"lzma.7z", {"-m0=LZMA", "-mx=1"}, 0},
        {"copy.7z", {"-m0=Copy"}, 0},
        {"damaged-data.7z", {"-mhc=off", "-mx=1"}, 300000},
        {"damaged-start-header.7z", {}, 14},
        {"damaged-signature.7z", {}, 1},
        {"damaged-header.7z", {"-mhc=off"}, -20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = Archive(c.name, c.switches);
        // A damageAt of 0 leaves the archive whole, so those cases fail on their method alone.
        if (c.damageAt != 0) Damage(archive, c.damageAt);
        // Used only as the length of a read, 3 MiB, that must fail.
        const std::uint64_t unpacked = fs::file_size(Source() / "data" / "noise.bin");
        auto decoder = DecodeAhead::Start({archive.string()}, Cache());
        ASSERT_NE(decoder, nullptr);
        DecodedBlocks::Block block;
        EXPECT_FALSE(decoder->WaitForBlock(100, &block));  // returns once the decoder ended
        EXPECT_TRUE(decoder->GaveUp());
        std::string bytes(unpacked, '\0');
        // Both a long read and a one-byte read at offset 0 fail: once the decoder has given up,
        // nothing decoded is served.
        EXPECT_FALSE(decoder->Read(0, bytes.data(), bytes.size()));
        EXPECT_FALSE(decoder->Read(0, bytes.data(), 1));
        EXPECT_FALSE(decoder->WaitForBlock(0, &block));
        EXPECT_TRUE(Listing(dir_ / "cache").empty());
    }
}

TEST_F(DecodeAheadTest, LeavesNothingBehindWhenKilled) {
    const fs::path archive = Archive("solid.7z", {});
    const std::string bytes = ReadFile(archive);
    const fs::path temp = dir_ / "game.7z.kv!";
    WriteFile(temp, bytes.substr(0, bytes.size() / 2));
    // The pipe tells the parent whether the child's WaitForBlock ever returned; the child writes
    // its one byte only after that.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto decoder = DecodeAhead::Start({temp.string()}, Cache());
        DecodedBlocks::Block block;
        const char ok = decoder != nullptr && decoder->WaitForBlock(0, &block) ? 'n' : 'y';  // never ends
        (void)!write(ready[1], &ok, 1);
        // pause keeps the child alive, with its decoder and open cache, until the SIGKILL.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, read returns 0, end of file, once the child dies without
    // writing.
    close(ready[1]);
    // The child decodes what there is and then waits for more; give it time to write its cache.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(Listing(dir_ / "cache").empty());
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    char answer = 0;
    EXPECT_EQ(read(ready[0], &answer, 1), 0);  // killed while still decoding
    close(ready[0]);
    // After the kill, the folder is still empty: nothing the child held is left behind by name.
    EXPECT_TRUE(Listing(dir_ / "cache").empty());
}

TEST_F(DecodeAheadTest, GivesUpAndFreesItsCacheWhenSpaceRunsShort) {
    // 80 MiB of zeros pack into a few KiB and unpack past the first free-space check.
    fs::create_directories(dir_ / "zeros");
    WriteFile(dir_ / "zeros" / "zeros.bin", "");
    // 80 << 20 is 83,886,080 bytes. truncate extends the empty file to that size, so it reads as
    // zeros without them being written.
    ASSERT_EQ(truncate((dir_ / "zeros" / "zeros.bin").c_str(), 80 << 20), 0);
    ASSERT_TRUE(Make7z(dir_ / "zeros", dir_ / "zeros.7z", {"-mx=1"}, {"zeros.bin"}));
    const std::string archive = (dir_ / "zeros.7z").string();
    // With room to spare it decodes it all.
    auto roomy = DecodeAhead::Start({archive}, Cache());
    ASSERT_NE(roomy, nullptr);
    DecodedBlocks::Block block;
    // The whole 80 MiB arrives as block 0, since the archive holds one file in one block.
    ASSERT_TRUE(roomy->WaitForBlock(0, &block));
    EXPECT_EQ(block.unpackedSize, 80u << 20);
    roomy.reset();
    // Destroyed in the middle of its work: it stops and is joined.
    auto busy = DecodeAhead::Start({archive}, Cache());
    ASSERT_NE(busy, nullptr);
    char byte = 1;
    // Reads one byte at 8 MiB, inside the 80 MiB, so the reset below comes after decoding has
    // started.
    ASSERT_TRUE(busy->Read(8u << 20, &byte, 1));
    EXPECT_EQ(byte, 0);
    busy.reset();

    std::string why;
    // A 96 MiB tmpfs as the cache folder. The test is skipped where no such mount can be made.
    auto disk = testsupport::ScratchMount::Tmpfs(dir_ / "small", 96 << 20, &why);
    if (!disk) GTEST_SKIP() << "no small filesystem to fill: " << why;
    struct statvfs before {};
    ASSERT_EQ(statvfs(disk->path().c_str(), &before), 0);
    auto cramped = DecodeAhead::Start({archive}, disk->path().string());
    ASSERT_NE(cramped, nullptr);
    // Block 0 is never complete, because the decoder gives up first.
    EXPECT_FALSE(cramped->WaitForBlock(0, &block));
    EXPECT_TRUE(cramped->GaveUp());
    char first = 0;
    EXPECT_FALSE(cramped->Read(0, &first, 1));
    struct statvfs after {};
    ASSERT_EQ(statvfs(disk->path().c_str(), &after), 0);
    EXPECT_EQ(after.f_bavail, before.f_bavail);  // the cache's space came back while it is still open
    EXPECT_TRUE(Listing(disk->path()).empty());
    EXPECT_EQ(cramped->CacheWriteError(), 0) << "it stopped before the disk refused a write";
}

TEST_F(DecodeAheadTest, ACacheWriteTheDiskRefusesIsToldAsTheDisks) {
    // 24 MiB of zeros, decoded into 8 MiB: the disk refuses a write before the first room check.
    fs::create_directories(dir_ / "zeros");
    WriteFile(dir_ / "zeros" / "zeros.bin", "");
    // 24 << 20 is 25,165,824 bytes of zeros, decoded into an 8 MiB tmpfs.
    ASSERT_EQ(truncate((dir_ / "zeros" / "zeros.bin").c_str(), 24 << 20), 0);
    ASSERT_TRUE(Make7z(dir_ / "zeros", dir_ / "zeros.7z", {"-mx=1"}, {"zeros.bin"}));
    std::string why;
    auto disk = testsupport::ScratchMount::Tmpfs(dir_ / "tiny", 8 << 20, &why);
    if (!disk) GTEST_SKIP() << "no small filesystem to fill: " << why;
    auto full = DecodeAhead::Start({(dir_ / "zeros.7z").string()}, disk->path().string());
    ASSERT_NE(full, nullptr);
    DecodedBlocks::Block block;
    EXPECT_FALSE(full->WaitForBlock(0, &block));
    EXPECT_TRUE(full->GaveUp());
    // The refused write's errno, ENOSPC, is what CacheWriteError reports.
    EXPECT_EQ(full->CacheWriteError(), ENOSPC);
    EXPECT_TRUE(Listing(disk->path()).empty());
}

TEST_F(DecodeAheadTest, GivesUpWhenSpaceRunsShortWhileTheDownloadStalls) {
    // 128 MiB of zeros; the download stalls just past half of it, a little beyond the first
    // free-space check, so the cache is found short of room while the decoder waits for more.
    fs::create_directories(dir_ / "zeros");
    WriteFile(dir_ / "zeros" / "zeros.bin", "");
    ASSERT_EQ(truncate((dir_ / "zeros" / "zeros.bin").c_str(), 128 << 20), 0);
    ASSERT_TRUE(Make7z(dir_ / "zeros", dir_ / "zeros.7z", {"-mx=1"}, {"zeros.bin"}));
    const std::string bytes = ReadFile(dir_ / "zeros.7z");
    const fs::path temp = dir_ / "zeros.7z.kv!";
    // Keeps 501/1000 of the archive: for a 10,000-byte archive, for example, 5,010 bytes.
    WriteFile(temp, bytes.substr(0, bytes.size() * 501 / 1000));

    std::string why;
    auto disk = testsupport::ScratchMount::Tmpfs(dir_ / "small", 96 << 20, &why);
    if (!disk) GTEST_SKIP() << "no small filesystem to fill: " << why;
    struct statvfs before {};
    ASSERT_EQ(statvfs(disk->path().c_str(), &before), 0);
    auto stalled = DecodeAhead::Start({temp.string()}, disk->path().string());
    ASSERT_NE(stalled, nullptr);
    // Stops it after a while should it keep waiting for the download instead of giving up.
    std::atomic<bool> answered{false}, hadToStop{false};
    // Gives the decoder 1000 × 10 ms = 10 s to answer and then stops it, so a decoder that waits
    // forever fails the test instead of hanging it.
    std::thread guard([&] {
        for (int i = 0; i < 1000 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!answered) {
            hadToStop = true;
            stalled->Stop();
        }
    });
    DecodedBlocks::Block block;
    EXPECT_FALSE(stalled->WaitForBlock(0, &block));
    answered = true;
    guard.join();
    EXPECT_FALSE(hadToStop.load()) << "it waited for the download instead of giving up";
    EXPECT_TRUE(stalled->GaveUp());
    char first = 0;
    EXPECT_FALSE(stalled->Read(0, &first, 1));
    struct statvfs after {};
    ASSERT_EQ(statvfs(disk->path().c_str(), &after), 0);
    // Free space before and after must match, so the cache's blocks were released.
    EXPECT_EQ(after.f_bavail, before.f_bavail);
    EXPECT_TRUE(Listing(disk->path()).empty());
}

TEST(NamelessFile, HasNoNameEvenWhereTheFileSystemRefusesTmpFiles) {
    TempDir dir;
    // Both ways of opening a nameless file go through the same checks.
    for (auto open : {&extract::OpenNamelessFile, &extract::OpenUnlinkedTemp}) {
        platform::UniqueFd file = open(dir.str());
        ASSERT_TRUE(file);
        struct stat info {};
        ASSERT_EQ(fstat(file.Get(), &info), 0);
        // A link count of 0 means no directory entry names the file.
        EXPECT_EQ(info.st_nlink, 0u);
        EXPECT_TRUE(Listing(dir.path()).empty());
        // Writing and reading back through the descriptor shows the file is usable despite having
        // no name.
        ASSERT_EQ(pwrite(file.Get(), "decoded", 7, 0), 7);
        char back[7] = {};
        ASSERT_EQ(pread(file.Get(), back, 7, 0), 7);
        EXPECT_EQ(std::string(back, 7), "decoded");
    }
    // In a folder that does not exist, the returned handle is false.
    EXPECT_FALSE(extract::OpenNamelessFile((dir.path() / "missing").string()));
}

TEST(DecodeRoom, KeepsTheRestOfTheDownloadTheFilesAndAMarginFree) {
    constexpr std::uint64_t GiB = 1ull << 30, MiB = 1ull << 20;
    // kMax sizes check that sums which would overflow give false rather than wrapping round to a
    // small value.
    constexpr std::uint64_t kMax = UINT64_MAX;
    const struct {
        std::uint64_t free, archive, onDisk, cache, reserve;
        bool room;
    } cases[] = {
        {3 * GiB, GiB, GiB, GiB, 0, true},                           // downloaded: cache + margin
        {2 * GiB - 1, GiB, GiB, GiB, 0, false},                      // one byte short of that
        {2 * GiB, GiB, GiB, GiB, 0, true},                           // exactly enough
        {2 * GiB + 64 * MiB - 1, 2 * GiB, GiB, 64 * MiB, 0, false},  // the rest of the download counts
        {2 * GiB + 64 * MiB, 2 * GiB, GiB, 64 * MiB, 0, true},
        {3 * GiB - 1, GiB, GiB, GiB, GiB, false},  // the other downloads' reserve counts
        {3 * GiB, GiB, GiB, GiB, GiB, true},
        {GiB, GiB, 0, 0, 0, false},           // no room for the download itself
        {GiB, 10, 20, 0, 0, true},            // more on disk than announced counts as done
        {kMax - 1, kMax, 0, kMax, 0, false},  // sums that would overflow never pass
        {kMax - 1, 0, 0, 1, kMax, false},
        {0, 0, 0, 0, 0, false},
    };
    // The rows agree with a need of (archive − onDisk, or 0 when more is on disk) + cache +
    // reserve + 1 GiB of free space. Row four, for example, needs 1 GiB left to download + 64 MiB
    // + 1 GiB = 2 GiB + 64 MiB, so one byte less gives false.
    for (const auto& c : cases) {
        EXPECT_EQ(extract::RoomToKeepDecoding(c.free, c.archive, c.onDisk, c.cache, c.reserve), c.room)
            << c.free << " free, archive " << c.archive << ", on disk " << c.onDisk << ", cache " << c.cache
            << ", reserve " << c.reserve;
    }
}

}  // namespace
