/*
 * Checks the segment log that records a download's parts. SerialiseLog and ParseLog turn a
 * PartList into bytes and back. createlog writes target + ".dat" and keeps it open through each
 * part's logFile, UpdateRecord rewrites one part's record in place, RewriteSegmentLog lays the
 * whole log out again, loadlog reads it back and CloseSegmentLog releases it. A 276-byte golden
 * file fixes the exact layout, and the hostile cases patch it byte by byte to show that the
 * damaged logs listed are refused and left untouched. LogFitsTarget is checked on its own for how
 * loaded ranges must cover the target size, and the lock a created log holds is checked against a
 * second run.
 */
#include "down/segment_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

using down::DownPart;
using down::PartList;
using testsupport::ReadFile;
using testsupport::SourceDir;
using testsupport::TempDir;
using testsupport::WriteFile;

// Builds a heap part holding every field the log stores. taskSequence is 7 for every part, and
// user and password default to empty, as the first two golden parts use them.
std::unique_ptr<DownPart> MakePart(int mark, int type, int partSeq, std::int64_t start, std::int64_t length,
                                   std::int64_t done, const char* host, int port, const char* path,
                                   const char* user = "", const char* password = "") {
    auto part = std::make_unique<DownPart>();
    part->activeMark = mark;
    part->sourceType = type;
    part->taskSequence = 7;
    part->partSequence = partSeq;
    part->start = start;
    part->length = length;
    part->done = done;
    part->host = host;
    part->port = port;
    part->path = path;
    part->ftpUser = user;
    part->ftpPassword = password;
    return part;
}

// Three parts whose texts total 100 characters, as the golden file holds them.
PartList GoldenParts() {
    PartList parts;
    // The first part's text is a 9-character host plus a 14-character path, 23 in all, and so is
    // the second's. The third's is 9 + 25 + 9 + 11 = 54, which gives the 100. The ranges 0+333333,
    // 333333+333333 and 666666+333334 tile exactly 1000000 bytes, the target size the tests pass.
    parts.push_back(MakePart(-1, 1, 21, 0, 333333, 1000, "127.0.0.1", 8080, "/files/big.bin"));
    // LogFitsTarget refuses mark 0 when done falls short of length, so this part has all 333333
    // bytes done.
    parts.push_back(MakePart(0, 1, 22, 333333, 333333, 333333, "127.0.0.2", 8081, "/files/big.bin"));
    parts.push_back(MakePart(-1, 2, 23, 666666, 333334, 0, "localhost", 2121, "/pub/mirror/files/big.bin", "anonymous",
                             "guest@local"));
    return parts;
}

// The golden log lives in the source tree, and every byte-for-byte comparison below is against it.
std::string Golden() {
    return ReadFile(SourceDir() / "tests/sockets/golden/three_parts.dat");
}

// Compares the stored fields of two lists in order and names the index on a mismatch. logOffset
// and logFile are not compared, so lists tied to different files can still match. done is atomic,
// so it is read through load().
void ExpectSameParts(const PartList& got, const PartList& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const DownPart& a = *got[i];
        const DownPart& b = *want[i];
        EXPECT_EQ(a.activeMark, b.activeMark) << i;
        EXPECT_EQ(a.sourceType, b.sourceType) << i;
        EXPECT_EQ(a.taskSequence, b.taskSequence) << i;
        EXPECT_EQ(a.partSequence, b.partSequence) << i;
        EXPECT_EQ(a.start, b.start) << i;
        EXPECT_EQ(a.length, b.length) << i;
        EXPECT_EQ(a.done.load(), b.done.load()) << i;
        EXPECT_EQ(a.host, b.host) << i;
        EXPECT_EQ(a.path, b.path) << i;
        EXPECT_EQ(a.ftpUser, b.ftpUser) << i;
        EXPECT_EQ(a.ftpPassword, b.ftpPassword) << i;
        EXPECT_EQ(a.port, b.port) << i;
        EXPECT_EQ(a.chunkSize, b.chunkSize) << i;
    }
}

TEST(SegmentLog, ThreePartsWithHundredCharactersGiveTheKnownBytes) {
    PartList parts = GoldenParts();
    const std::string bytes = down::SerialiseLog(parts);
    // 276 is a 4-byte size field, a 4-byte count, 3 records of 56 fixed bytes and the 100 text
    // characters. The size field counts everything but its own 4 bytes, hence 272.
    ASSERT_EQ(bytes.size(), 276u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x10\x01\x00\x00", 4));  // 272
    EXPECT_EQ(bytes, Golden());
    // SerialiseLog also stamps each part with its record's position. The first record follows the
    // 8-byte header, and each of the first two takes 56 + 23 = 79 bytes, so the others start at 87
    // and 166.
    EXPECT_EQ(parts[0]->logOffset, 8u);
    EXPECT_EQ(parts[1]->logOffset, 8u + 56 + 23);
    EXPECT_EQ(parts[2]->logOffset, 8u + 2 * (56 + 23));
}

TEST(SegmentLog, CreateWritesTheFileAndLoadReadsItBack) {
    TempDir dir;
    const std::string target = (dir.path() / "big.bin").string();
    PartList parts = GoldenParts();
    // createlog leaves the parts holding the open log, which the UpdateRecord call below needs.
    ASSERT_TRUE(down::createlog(target, parts, 3));
    EXPECT_EQ(ReadFile(target + ".dat"), Golden());

    parts[0]->done = 200000;
    // Only part 0's record is rewritten in place; its text length is unchanged, so the record
    // still fits its slot.
    ASSERT_TRUE(down::UpdateRecord(*parts[0]));
    // The log is released before loadlog opens it again, and the loaded list must carry the new
    // 200000.
    down::CloseSegmentLog(parts);

    PartList loaded;
    int count = 0;
    ASSERT_TRUE(down::loadlog(target, &loaded, &count));
    EXPECT_EQ(count, 3);
    ExpectSameParts(loaded, parts);
    // 1000000 is the sum of the three golden lengths.
    EXPECT_TRUE(down::LogFitsTarget(loaded, 1000000));
    ASSERT_TRUE(loaded[0]->logFile);
    EXPECT_TRUE(loaded[0]->logFile->Valid());
    // Pointers are compared, so parts 0 and 2 hold the same open log object.
    EXPECT_EQ(loaded[0]->logFile, loaded[2]->logFile) << "one log, shared";
    down::CloseSegmentLog(loaded);
}

TEST(SegmentLog, GoldenFileLoads) {
    TempDir dir;
    const std::string target = (dir.path() / "big.bin").string();
    // The golden bytes are written directly, so loading is checked apart from createlog.
    WriteFile(target + ".dat", Golden());
    PartList loaded;
    int count = 0;
    ASSERT_TRUE(down::loadlog(target, &loaded, &count));
    ExpectSameParts(loaded, GoldenParts());
    down::CloseSegmentLog(loaded);
}

TEST(SegmentLog, LongerSourceAfterTakeOverNeverOverwritesTheNextRecord) {
    TempDir dir;
    const std::string target = (dir.path() / "big.bin").string();
    PartList parts = GoldenParts();
    ASSERT_TRUE(down::createlog(target, parts, 3));

    // The first part moves to the FTP source: its record grows.
    parts[0]->host = parts[2]->host;
    parts[0]->path = parts[2]->path;
    parts[0]->ftpUser = parts[2]->ftpUser;
    parts[0]->ftpPassword = parts[2]->ftpPassword;
    parts[0]->sourceType = 2;
    // Part 0's text grows from 23 to 54 characters, more than its 79-byte slot holds. UpdateRecord
    // therefore returns false and writes nothing that would spill into the second record at 87.
    EXPECT_FALSE(down::UpdateRecord(*parts[0]));
    EXPECT_EQ(ReadFile(target + ".dat"), Golden()) << "a record that no longer fits must not be written";

    // RewriteSegmentLog lays the log out again with the new sizes, after which single-record
    // updates work again, here on the second part.
    ASSERT_TRUE(down::RewriteSegmentLog(parts));
    parts[1]->done = 333333;
    ASSERT_TRUE(down::UpdateRecord(*parts[1]));
    down::CloseSegmentLog(parts);

    PartList loaded;
    int count = 0;
    ASSERT_TRUE(down::loadlog(target, &loaded, &count));
    ExpectSameParts(loaded, parts);
    down::CloseSegmentLog(loaded);
}

TEST(SegmentLog, ALogHeldByAnotherRunIsNeitherLoadedNorEmptied) {
    TempDir dir;
    const std::string target = (dir.path() / "big.bin").string();
    PartList parts = GoldenParts();
    bool busy = true;
    // busy starts true to show that createlog sets it to false when it gets the lock.
    ASSERT_TRUE(down::createlog(target, parts, 3, &busy));
    EXPECT_FALSE(busy);
    // The log stays locked while its parts hold it.
    PartList other = GoldenParts();
    int count = 0;
    // While the first run's parts hold the log, a second run's loadlog and createlog both fail and
    // report busy. createlog must not truncate the file it could not lock.
    EXPECT_FALSE(down::loadlog(target, &other, &count, &busy));
    EXPECT_TRUE(busy);
    // Reset, so the next call has to set busy itself.
    busy = false;
    EXPECT_FALSE(down::createlog(target, other, 3, &busy));
    EXPECT_TRUE(busy);
    EXPECT_EQ(ReadFile(target + ".dat"), Golden());
    down::CloseSegmentLog(parts);
    // Released with its file: the next run takes it.
    EXPECT_TRUE(down::loadlog(target, &other, &count, &busy));
    EXPECT_FALSE(busy);
    down::CloseSegmentLog(other);
}

TEST(SegmentLog, ALinkInPlaceOfTheLogIsNotFollowed) {
    TempDir dir;
    const std::string target = (dir.path() / "big.bin").string();
    WriteFile(dir / "elsewhere", Golden());
    // The log name is a link to a valid golden copy elsewhere. loadlog must refuse it despite the
    // good content, and createlog must not write through it.
    std::filesystem::create_symlink(dir / "elsewhere", target + ".dat");
    PartList parts = GoldenParts();
    int count = 0;
    EXPECT_FALSE(down::loadlog(target, &parts, &count));
    EXPECT_FALSE(down::createlog(target, parts, 3));
    EXPECT_EQ(ReadFile(dir / "elsewhere"), Golden());
}

TEST(SegmentLog, PartWithoutLogCountsAsUpdated) {
    // A default part has no logFile, so there is nothing to write and UpdateRecord reports
    // success.
    DownPart part;
    EXPECT_TRUE(down::UpdateRecord(part));
}

// Writes value into width bytes starting at at, lowest byte first, on a copy. For example, value 9
// with width 4 gives the bytes 09 00 00 00.
std::string Patched(std::string bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// `bytes` with its size field telling the truth, so that only the rest is wrong.
std::string WithSize(const std::string& bytes) {
    // The size field excludes its own 4 bytes, so a 279-byte string gets 275.
    return Patched(bytes, 0, bytes.size() - 4, 4);
}

// A one-part log whose host is hostLength copies of 'h', used to probe the host length limit.
std::string LogWithHost(std::size_t hostLength) {
    PartList parts;
    parts.push_back(MakePart(-1, 1, 1, 0, 10, 0, "", 80, "/f"));
    parts[0]->host = std::string(hostLength, 'h');
    return down::SerialiseLog(parts);
}

struct HostileCase {
    const char* name;
    std::string bytes;
};

TEST(SegmentLog, HostileOrDamagedLogsAreNotLoaded) {
    const std::string good = Golden();
    ASSERT_EQ(good.size(), 276u);
    // The second record's start is the 8 header bytes plus the first record's 56 + 23 = 87.
    const std::size_t second = 8 + 56 + 23;
    // The size cases break the header. The count cases claim 2^31 - 1, 0 or 4 records where the
    // file holds 3. "wrong log offset" writes 9 into the four bytes 16 into the first record,
    // where its offset 8 is expected. The unended text keeps the first record's 56 fixed bytes and
    // only 5 of its 23 characters, and the truncated second record keeps 60 of its 79 bytes.
    // WithSize sets the size field right, so only the named fault remains.
    const HostileCase cases[] = {
        {"size field 0", Patched(good, 0, 0, 4)},
        {"size field larger than the file", Patched(good, 0, 100000, 4)},
        {"truncated", good.substr(0, 200)},
        {"only a size field", good.substr(0, 4)},
        {"empty", ""},
        {"huge count", Patched(good, 4, 0x7fffffff, 4)},
        {"count 0", Patched(good, 4, 0, 4)},
        {"count larger than the records", Patched(good, 4, 4, 4)},
        {"wrong log offset", Patched(good, 8 + 16, 9, 4)},
        {"text without its end", Patched(WithSize(good.substr(0, 8 + 56 + 5)), 4, 1, 4)},
        {"trailing bytes", WithSize(good + "abc")},
        {"second record truncated", Patched(WithSize(good.substr(0, second + 60)), 4, 2, 4)},
        {"host longer than a host can be", LogWithHost(1024)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string target = (dir.path() / "big.bin").string();
        WriteFile(target + ".dat", c.bytes);
        PartList loaded;
        // count starts at -5 so the test can see that a refused load never writes it.
        int count = -5;
        EXPECT_FALSE(down::loadlog(target, &loaded, &count)) << c.name;
        EXPECT_TRUE(loaded.empty()) << c.name;
        EXPECT_EQ(count, -5) << c.name;
        EXPECT_EQ(ReadFile(target + ".dat"), c.bytes) << c.name << ": a refused log is left as it was";
    }
}

TEST(SegmentLog, HostOfTheLongestLengthLoads) {
    PartList loaded;
    // 1023 characters load where 1024 are refused above, so 1023 is the longest host accepted.
    EXPECT_TRUE(down::ParseLog(LogWithHost(1023), &loaded));
}

TEST(SegmentLog, MissingLogIsNotLoaded) {
    TempDir dir;
    PartList loaded;
    int count = 0;
    // No .dat file exists beside none.bin.
    EXPECT_FALSE(down::loadlog((dir.path() / "none.bin").string(), &loaded, &count));
}

struct FitCase {
    const char* name;
    std::int64_t start, length, done;  // of the middle part
    int mark;
    std::int64_t total;
    bool fits;
};

TEST(SegmentLog, LoadedRangesMustFitTheTarget) {
    // Only the middle part varies. Its golden neighbours end at 333333 and start at 666666, so it
    // must start at 333333 with length 333333 to cover the target 1000000 without gap or overlap.
    // done must lie between 0 and length, and mark 0 with done short of length is refused.
    const FitCase cases[] = {
        {"as made", 333333, 333333, 5, -1, 1000000, true},
        {"done all without its mark", 333333, 333333, 333333, -1, 1000000, true},
        {"another total", 333333, 333333, 5, -1, 999999, false},
        {"gap", 333334, 333332, 5, -1, 1000000, false},
        {"overlap", 333332, 333334, 5, -1, 1000000, false},
        {"done past length", 333333, 333333, 333334, -1, 1000000, false},
        {"negative done", 333333, 333333, -1, -1, 1000000, false},
        {"complete mark without its bytes", 333333, 333333, 10, 0, 1000000, false},
        {"start far past the end", 0x7fffffff00000000, 333333, 0, -1, 1000000, false},
        {"negative length", 333333, -5, 0, -1, 1000000, false},
    };
    for (const auto& c : cases) {
        PartList parts = GoldenParts();
        parts[1]->start = c.start;
        parts[1]->length = c.length;
        parts[1]->done = c.done;
        parts[1]->activeMark = c.mark;
        EXPECT_EQ(down::LogFitsTarget(parts, c.total), c.fits) << c.name;
    }
}

TEST(SegmentLog, FilesOfFourGibAndMoreKeepTheirOffsets) {
    PartList parts;
    // 5 GiB + 7 = 5368709127 bytes. The halves are 2684354563 and 2684354564, both above 2^31, and
    // the total exceeds 2^32, so positions and done (1789569709 here) must round-trip as 64-bit
    // values.
    const std::int64_t total = (std::int64_t{5} << 30) + 7;
    parts.push_back(MakePart(-1, 1, 1, 0, total / 2, 123, "h", 80, "/f"));
    parts.push_back(MakePart(-1, 1, 2, total / 2, total - total / 2, total / 3, "h", 80, "/f"));
    PartList loaded;
    ASSERT_TRUE(down::ParseLog(down::SerialiseLog(parts), &loaded));
    ExpectSameParts(loaded, parts);
    EXPECT_TRUE(down::LogFitsTarget(loaded, total));
}

}  // namespace
