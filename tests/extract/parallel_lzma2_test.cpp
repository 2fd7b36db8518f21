// Decoding one LZMA2 stream in pieces on several threads: real archives made by the 7z program
// with many threads (whose streams reset the dictionary), real files, a file that grows while it
// is read.
#include "extract/decode/parallel_lzma2.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extract/format/block_layout.h"
#include "extract/decode/lzma2_chunks.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::DecodeLzma2InParallel;
using extract::Lzma2Chunk;
using extract::Lzma2ChunkWalk;
using extract::Lzma2Decoded;
using extract::Lzma2Outcome;
using extract::Lzma2Source;
using extract::ParallelLzma2Options;
using extracttest::Make7z;
using extracttest::Run7z;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

constexpr std::uint64_t kStart = 32;  // the packed stream follows the archive's start header

// Reads a file through one descriptor; with `follow`, waits (bounded) for it to grow as a download
// does, until `complete` is set.
class FileSource : public Lzma2Source {
public:
    explicit FileSource(const fs::path& path, const std::atomic<bool>* complete = nullptr)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), complete_(complete) {}
    ~FileSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const bool done = complete_ == nullptr || complete_->load();
            const ssize_t n = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
            if (n > 0) return static_cast<std::size_t>(n);
            if (n < 0 || done || std::chrono::steady_clock::now() > deadline) return 0;
            waits_++;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    int waits() const { return waits_.load(); }

private:
    int fd_;
    const std::atomic<bool>* complete_;
    std::atomic<int> waits_{0};
};

struct Archive {
    fs::path path;
    std::string unpacked;     // what `7z x` makes of it, files in archive order
    std::uint64_t limit = 0;  // where the packed stream must end
};

// The end of the packed streams, from the archive's headers (packed right after the start).
std::uint64_t PackedEnd(const fs::path& archive) {
    const std::optional<extract::SevenZipHeaders> headers = extract::ReadSevenZipHeaders(archive.string());
    if (!headers || headers->packSizes.empty()) return 0;
    std::uint64_t end = kStart + headers->packPos;
    for (const std::uint64_t size : headers->packSizes) end += size;
    return end;
}

class ParallelLzma2Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const fs::path tree = dir_->path() / "tree";
        std::string text;
        for (int i = 0; text.size() < (6u << 20); ++i) {
            text += "line " + std::to_string(i * 7919 % 100003) + " of the realm's chronicle, " +
                    std::to_string(i % 977) + " winters after the fall\n";
        }
        for (const char* sub : {"a", "b", "c"}) fs::create_directories(tree / sub);
        WriteFile(tree / "a" / "chronicle.txt", text);
        WriteFile(tree / "b" / "texture.bin", PatternBytes(4u << 20, 5));
        WriteFile(tree / "c" / "small.txt", "the last of it\n");
        // Many threads with a small dictionary: the dictionary is reset every few MiB.
        resets_ = Make(tree, "resets.7z", {"-mmt=8", "-md=1m"});
        // One thread: one stream without a reset after its start.
        plain_ = Make(tree, "plain.7z", {"-mmt=1"});
        // A block per file: streams one after the other, the first with resets.
        blocks_ = Make(tree, "blocks.7z", {"-ms=1f", "-mmt=8", "-md=1m"});
    }
    static void TearDownTestSuite() {
        delete resets_;
        delete plain_;
        delete blocks_;
        delete dir_;
    }

    static Archive* Make(const fs::path& tree, const std::string& name, const std::vector<std::string>& switches) {
        auto* archive = new Archive;
        archive->path = dir_->path() / name;
        std::vector<std::string> all = switches;
        all.push_back("-bb0");
        if (!Make7z(tree, archive->path, all, {"a", "b", "c"})) return archive;
        EXPECT_EQ(Run7z(dir_->path(), {"x", "-so", archive->path.string()}, &archive->unpacked), 0);
        archive->limit = PackedEnd(archive->path);
        return archive;
    }

    static Lzma2Decoded Decode(Lzma2Source& source, const Archive& archive, const ParallelLzma2Options& options,
                               std::string* out) {
        return DecodeLzma2InParallel(source, kStart, archive.limit, options,
                                     [out](const std::uint8_t* data, std::size_t size) {
                                         out->append(reinterpret_cast<const char*>(data), size);
                                         return true;
                                     });
    }

    static TempDir* dir_;
    static Archive* resets_;
    static Archive* plain_;
    static Archive* blocks_;
};

TempDir* ParallelLzma2Test::dir_ = nullptr;
Archive* ParallelLzma2Test::resets_ = nullptr;
Archive* ParallelLzma2Test::plain_ = nullptr;
Archive* ParallelLzma2Test::blocks_ = nullptr;

TEST_F(ParallelLzma2Test, TheSameBytesOnSeveralThreadsAsOnOneAndAs7z) {
    ASSERT_GT(resets_->limit, 0u);
    ASSERT_GT(resets_->unpacked.size(), 10u << 20);
    const std::vector<std::uint64_t> restarts = extracttest::Lzma2Restarts(resets_->path);
    ASSERT_GE(restarts.size(), 3u) << "the archive's stream should reset its dictionary";

    struct Case {
        unsigned threads;
        std::size_t maxInFlight;
    };
    // One thread; as many as the machine has; more than pieces; and a window of two buffers.
    for (const Case c : {Case{1, 0}, Case{0, 0}, Case{4, 0}, Case{8, 0}, Case{3, 2u << 20}}) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", in flight " + std::to_string(c.maxInFlight));
        FileSource source(resets_->path);
        std::string out;
        ParallelLzma2Options options;
        options.threads = c.threads;
        options.minPiece = 1u << 20;
        options.maxInFlight = c.maxInFlight;
        const Lzma2Decoded got = Decode(source, *resets_, options, &out);
        EXPECT_EQ(got.outcome, Lzma2Outcome::kDone);
        EXPECT_EQ(got.pieces, restarts.size());
        EXPECT_EQ(got.packedSize, resets_->limit - kStart);
        EXPECT_EQ(got.unpackedSize, out.size());
        EXPECT_TRUE(out == resets_->unpacked) << out.size() << " bytes against " << resets_->unpacked.size();
    }
}

TEST_F(ParallelLzma2Test, PiecesAreNoSmallerThanAsked) {
    FileSource source(resets_->path);
    std::string out;
    ParallelLzma2Options options;
    options.threads = 2;
    options.minPiece = 7u << 20;  // resets come every 4 MiB: every other one is passed over
    const Lzma2Decoded got = Decode(source, *resets_, options, &out);
    EXPECT_EQ(got.outcome, Lzma2Outcome::kDone);
    EXPECT_EQ(got.pieces, 2u);
    EXPECT_TRUE(out == resets_->unpacked);
}

TEST_F(ParallelLzma2Test, AStreamWithoutResetsIsOnePiece) {
    ASSERT_GT(plain_->limit, 0u);
    ASSERT_EQ(extracttest::Lzma2Restarts(plain_->path).size(), 1u);
    FileSource source(plain_->path);
    std::string out;
    ParallelLzma2Options options;
    options.threads = 4;
    options.minPiece = 1u << 20;
    const Lzma2Decoded got = Decode(source, *plain_, options, &out);
    EXPECT_EQ(got.outcome, Lzma2Outcome::kDone);
    EXPECT_EQ(got.pieces, 1u);
    EXPECT_TRUE(out == plain_->unpacked);
}

// The blocks of an archive, one stream after the other: each stream's end is told once its last
// byte went out, with where it lay and what it made; without asking, the first stream only.
TEST_F(ParallelLzma2Test, DecodesStreamsInARow) {
    const std::optional<extract::SevenZipHeaders> headers = extract::ReadSevenZipHeaders(blocks_->path.string());
    ASSERT_TRUE(headers.has_value());
    ASSERT_EQ(headers->folders.size(), 3u);
    std::vector<extract::Lzma2Stream> expected;
    std::uint64_t at = kStart;
    for (std::size_t i = 0; i < headers->folders.size(); ++i) {
        expected.push_back({at, headers->packSizes[i], headers->folders[i].unpackSize});
        at += headers->packSizes[i];
    }
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        FileSource source(blocks_->path);
        std::string out;
        std::vector<std::uint64_t> endsAt;
        ParallelLzma2Options options;
        options.threads = threads;
        options.minPiece = 1u << 20;
        options.streamsInARow = true;
        const Lzma2Decoded got = DecodeLzma2InParallel(
            source, kStart, blocks_->limit, options,
            [&](const std::uint8_t* data, std::size_t size) {
                out.append(reinterpret_cast<const char*>(data), size);
                return true;
            },
            [&](const extract::Lzma2Stream&) {
                endsAt.push_back(out.size());
                return true;
            });
        EXPECT_EQ(got.outcome, Lzma2Outcome::kDone);
        EXPECT_GT(got.pieces, expected.size());
        EXPECT_TRUE(out == blocks_->unpacked);
        ASSERT_EQ(got.streams.size(), expected.size());
        std::uint64_t unpacked = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(got.streams[i].packedStart, expected[i].packedStart) << i;
            EXPECT_EQ(got.streams[i].packedSize, expected[i].packedSize) << i;
            EXPECT_EQ(got.streams[i].unpackedSize, expected[i].unpackedSize) << i;
            unpacked += expected[i].unpackedSize;
            EXPECT_EQ(endsAt.at(i), unpacked) << i;
        }
    }
    FileSource source(blocks_->path);
    std::string out;
    ParallelLzma2Options options;
    options.minPiece = 1u << 20;
    const Lzma2Decoded first = Decode(source, *blocks_, options, &out);
    EXPECT_EQ(first.outcome, Lzma2Outcome::kDone);
    ASSERT_EQ(first.streams.size(), 1u);
    EXPECT_EQ(first.packedSize, expected[0].packedSize);
    EXPECT_TRUE(out == blocks_->unpacked.substr(0, expected[0].unpackedSize));
}

// Damage inside a middle piece, and a broken chunk header: a clean failure, and every byte handed
// over before the damaged piece is right.
TEST_F(ParallelLzma2Test, ADamagedMiddlePieceFailsCleanly) {
    const std::string bytes = ReadFile(resets_->path);
    const std::vector<std::uint64_t> restarts = extracttest::Lzma2Restarts(resets_->path);
    ASSERT_GE(restarts.size(), 3u);
    const std::uint64_t middle = kStart + restarts[1];

    struct Damage {
        const char* name;
        std::uint64_t at;
        char value;
    };
    // A byte of packed data well inside the piece; the piece's first control byte made one no
    // stream holds.
    for (const Damage d : {Damage{"data", middle + 20000, 0}, Damage{"header", middle, 0x05}}) {
        SCOPED_TRACE(d.name);
        std::string damaged = bytes;
        damaged[d.at] = static_cast<char>(damaged[d.at] == d.value ? d.value ^ 0x55 : d.value);
        if (std::string(d.name) == "data") {
            for (int i = 0; i < 64; ++i) damaged[d.at + i] = static_cast<char>(0xA5 ^ i);
        }
        const fs::path path = dir_->path() / (std::string("damaged-") + d.name + ".7z");
        WriteFile(path, damaged);
        for (unsigned threads : {1u, 4u}) {
            FileSource source(path);
            std::string out;
            ParallelLzma2Options options;
            options.threads = threads;
            options.minPiece = 1u << 20;
            const Lzma2Decoded got = Decode(source, *resets_, options, &out);
            EXPECT_EQ(got.outcome, Lzma2Outcome::kDamaged) << threads << " threads";
            EXPECT_LT(out.size(), resets_->unpacked.size());
            // The pieces before the damaged one went out whole and right, if at all.
            const std::size_t before = std::min<std::size_t>(out.size(), 4u << 20);
            EXPECT_EQ(out.substr(0, before), resets_->unpacked.substr(0, before));
        }
    }
}

TEST_F(ParallelLzma2Test, AStreamCutShortOrEndingPastItsLimitFails) {
    const std::string bytes = ReadFile(resets_->path);
    const fs::path cut = dir_->path() / "cut.7z";
    WriteFile(cut, bytes.substr(0, bytes.size() / 2));
    FileSource source(cut);
    std::string out;
    ParallelLzma2Options options;
    options.threads = 2;
    options.minPiece = 1u << 20;
    EXPECT_EQ(Decode(source, *resets_, options, &out).outcome, Lzma2Outcome::kUnreadable);

    // The packed data said to end before the stream does.
    Archive shorter = *resets_;
    shorter.limit = resets_->limit - 1;
    FileSource whole(resets_->path);
    out.clear();
    EXPECT_EQ(Decode(whole, shorter, options, &out).outcome, Lzma2Outcome::kDamaged);
}

TEST_F(ParallelLzma2Test, ASinkThatStopsEndsTheDecoding) {
    FileSource source(resets_->path);
    ParallelLzma2Options options;
    options.threads = 3;
    options.minPiece = 1u << 20;
    int calls = 0;
    const Lzma2Decoded got = DecodeLzma2InParallel(source, kStart, resets_->limit, options,
                                                   [&calls](const std::uint8_t*, std::size_t) { return ++calls < 2; });
    EXPECT_EQ(got.outcome, Lzma2Outcome::kStopped);
    EXPECT_EQ(calls, 2);
}

// The archive is written bit by bit while it is decoded: the first bytes are out before the file
// is whole, and the result is the same.
TEST_F(ParallelLzma2Test, FollowsAGrowingFile) {
    const std::string bytes = ReadFile(resets_->path);
    const fs::path growing = dir_->path() / "growing.7z";
    WriteFile(growing, "");
    std::atomic<bool> complete{false};
    std::atomic<bool> outBeforeComplete{false};
    std::thread writer([&] {
        std::ofstream file(growing, std::ios::binary | std::ios::app);
        constexpr std::size_t kStep = 128u << 10;
        for (std::size_t done = 0; done < bytes.size(); done += kStep) {
            file.write(bytes.data() + done, static_cast<std::streamsize>(std::min(kStep, bytes.size() - done)));
            file.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        complete = true;
    });
    FileSource source(growing, &complete);
    std::string out;
    ParallelLzma2Options options;
    options.threads = 4;
    options.minPiece = 1u << 20;
    const Lzma2Decoded got =
        DecodeLzma2InParallel(source, kStart, resets_->limit, options, [&](const std::uint8_t* data, std::size_t size) {
            if (!complete.load()) outBeforeComplete = true;
            out.append(reinterpret_cast<const char*>(data), size);
            return true;
        });
    writer.join();
    EXPECT_EQ(got.outcome, Lzma2Outcome::kDone);
    EXPECT_GT(got.pieces, 1u);
    EXPECT_TRUE(out == resets_->unpacked);
    EXPECT_GT(source.waits(), 0) << "the file was never read ahead of its writer";
    EXPECT_TRUE(outBeforeComplete.load()) << "nothing decoded before the file was whole";
}

// Where a fresh decoder may start, from the control bytes alone.
TEST(Lzma2ChunkWalkTest, RestartsOnlyWhereAFreshDecoderCanStart) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> controls;
        std::vector<std::uint64_t> restarts;  // chunk indexes
    };
    const std::vector<Case> cases = {
        {"packed resets", {0xE0, 0x80, 0xA0, 0xE0, 0x80, 0x00}, {0, 3}},
        {"state and properties without the dictionary", {0xE0, 0xC0, 0xA0, 0x00}, {0}},
        {"stored reset, then new properties", {0xE0, 0x01, 0x02, 0xC0, 0x00}, {0, 1}},
        {"stored reset, then old properties", {0xE0, 0x01, 0xA0, 0x80, 0x00}, {0}},
        {"stored reset, then a packed reset", {0xE0, 0x01, 0xE0, 0x00}, {0, 1}},
        {"stored resets one after another", {0x01, 0x01, 0x01, 0xE0, 0x00}, {0, 1}},
        {"stored reset up to the end", {0xE0, 0x80, 0x01, 0x02, 0x00}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lzma2ChunkWalk walk;
        std::vector<std::uint64_t> positions;
        std::vector<std::uint64_t> got;
        for (const std::uint8_t control : c.controls) {
            // Small chunks: stored ones of 16 bytes, packed ones of 10 packed bytes making 100.
            std::uint8_t header[6] = {control, 0, 99, 0, 9, 0x5D};
            if (control == 0x01 || control == 0x02) header[2] = 15;
            const std::optional<Lzma2Chunk> chunk = extract::ReadLzma2Chunk(header, sizeof header);
            ASSERT_TRUE(chunk.has_value());
            positions.push_back(walk.Position());
            const Lzma2ChunkWalk::Step step = walk.Take(*chunk);
            if (step.restartPacked) {
                const auto index = std::find(positions.begin(), positions.end(), *step.restartPacked);
                ASSERT_NE(index, positions.end());
                got.push_back(static_cast<std::uint64_t>(index - positions.begin()));
            }
            EXPECT_LE(step.settledPacked, walk.Position());
        }
        EXPECT_EQ(got, c.restarts);
    }
    // Control bytes no stream holds, and headers cut short.
    for (const std::uint8_t control : {0x03, 0x42, 0x7F}) {
        const std::uint8_t header[6] = {control, 0, 0, 0, 0, 0};
        EXPECT_FALSE(extract::ReadLzma2Chunk(header, sizeof header).has_value()) << int(control);
    }
    const std::uint8_t packed[6] = {0xE0, 0, 0, 0, 0, 0x5D};
    EXPECT_FALSE(extract::ReadLzma2Chunk(packed, 5).has_value());
    EXPECT_TRUE(extract::ReadLzma2Chunk(packed, 6).has_value());
}

}  // namespace
