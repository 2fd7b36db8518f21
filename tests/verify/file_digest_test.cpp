/*
 * Checks verify::FileDigest and verify::ReadFileDigest against fixed values, against the Python
 * reference run through ReferenceDigests, and against the pieces SuperFastHash, HashGroups and
 * Avalanche put together by hand. Each test writes its files into a fresh TempDir and digests them
 * by path. A file shorter than one 65536-byte block must equal a plain SuperFastHash of its bytes.
 * For longer files, each whole block's avalanched hash seeds what follows. An unreadable path
 * gives 0 from FileDigest but no value from ReadFileDigest, so only ReadFileDigest tells an empty
 * file from a failure.
 */
#include "verify/file_digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/verify/digest_reference.h"
#include "verify/super_fast_hash.h"

namespace {

using testsupport::PatternBytes;
using testsupport::TempDir;
using testsupport::WriteFile;

// Reinterprets the string's chars as unsigned bytes so they can be handed to SuperFastHash and
// HashGroups.
const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(FileDigest, EmptyFileIsZero) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    EXPECT_EQ(verify::FileDigest((dir / "empty").string()), 0u);
    EXPECT_EQ(verify::ReadFileDigest((dir / "empty").string()), 0u);
}

TEST(FileDigest, WhatCannotBeReadIsZero) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A missing file, a directory, a FIFO and an empty path: each must give 0 from FileDigest and
    // an empty optional from ReadFileDigest.
    for (const std::string& path : {(dir / "missing").string(), dir.str(), (dir / "fifo").string(), std::string()}) {
        EXPECT_EQ(verify::FileDigest(path), 0u) << path;
        EXPECT_FALSE(verify::ReadFileDigest(path).has_value()) << path;
    }
}

struct ShortCase {
    std::string bytes;
    std::uint32_t digest;  // from the reference script
};

// One to three tail bytes; 0x80 and above are negative in the 1- and 3-byte tails only.
const ShortCase kShort[] = {
    {"\x80", 0xF30533C4},     {"a", 0x115EA782},        {"ab", 0x516B8B44},
    {"\xff\xfe", 0xF9EBDCF0}, {"abc", 0xD2BE198A},      {"ab\x80", 0x81AA4BD5},
    {"abcd", 0xDAD8B8DB},     {"abcd\xff", 0xBC3C1B4D}, {"Hello, world!", 0x5FF295A7},
};

TEST(FileDigest, ShortFilesAreThePublishedSuperFastHash) {
    TempDir dir;
    for (const ShortCase& c : kShort) {
        WriteFile(dir / "f", c.bytes);
        EXPECT_EQ(verify::FileDigest((dir / "f").string()), c.digest) << c.bytes;
        // The third argument is the seed; for a short file it is the file length, so "abc" is
        // hashed with seed 3.
        EXPECT_EQ(verify::SuperFastHash(Bytes(c.bytes), c.bytes.size(), static_cast<std::uint32_t>(c.bytes.size())),
                  c.digest)
            << c.bytes;
    }
}

TEST(FileDigest, ShortFilesMatchTheReference) {
    TempDir dir;
    std::vector<std::filesystem::path> files;
    std::vector<std::uint32_t> ours;
    // Sizes 1 to 16 give every tail length of 1 to 3 bytes, after zero to three whole 4-byte
    // groups.
    for (std::size_t size = 1; size <= 16; ++size) {
        // High bits set on every byte, so each tail byte is negative when read signed.
        std::string bytes = PatternBytes(size, static_cast<unsigned>(size));
        for (char& b : bytes) {
            b = static_cast<char>(b | 0x80);
        }
        files.push_back(dir / ("short" + std::to_string(size)));
        WriteFile(files.back(), bytes);
        ours.push_back(verify::FileDigest(files.back().string()));
    }
    EXPECT_EQ(ours, ReferenceDigests(files));
}

TEST(FileDigest, ChainedBlocksMatchTheReference) {
    const std::size_t kSizes[] = {65535,  65536,  65537,           65538,       65539,
                                  131072, 131073, 3 * 1048576 + 1, 4 * 1048576, 5 * 1048576 + 3};
    TempDir dir;
    std::vector<std::filesystem::path> files;
    std::vector<std::uint32_t> ours;
    unsigned seed = 10;
    for (const std::size_t size : kSizes) {
        files.push_back(dir / ("f" + std::to_string(size)));
        WriteFile(files.back(), PatternBytes(size, seed++));
        ours.push_back(verify::FileDigest(files.back().string()));
    }
    EXPECT_EQ(ours, ReferenceDigests(files));
}

TEST(FileDigest, WholeBlockIsOneAvalancheAndTheRemainderIsSeededWithIt) {
    TempDir dir;
    const std::string block = PatternBytes(65536, 7);
    WriteFile(dir / "block", block);
    // A file of exactly one block is 16384 four-byte groups, hashed with 65536 as the third
    // argument and avalanched once.
    EXPECT_EQ(verify::FileDigest((dir / "block").string()),
              verify::Avalanche(verify::HashGroups(Bytes(block), 16384, 65536)));

    const std::string more = block + "\x9c";
    WriteFile(dir / "more", more);
    // For a 65537-byte file, the first block is hashed with the whole length 65537 and then
    // avalanched. That value seeds the SuperFastHash of the one remaining byte.
    const std::uint32_t chained = verify::Avalanche(verify::HashGroups(Bytes(more), 16384, 65537));
    EXPECT_EQ(verify::FileDigest((dir / "more").string()), verify::SuperFastHash(Bytes(more) + 65536, 1, chained));
}

}  // namespace
