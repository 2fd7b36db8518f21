/*
 * Writes a sample folder tree of text-like and incompressible files that adds up to exactly the
 * requested byte count, as long as that count covers the small files. The small files come first,
 * in a number scaled by the total size and the text share. What is left goes to two large text
 * files and two large binary files. WriteFile streams each file in 1 MiB chunks from a fill
 * callback. The fills draw on SplitMix generators with fixed seeds whose state runs on from file
 * to file, so the same arguments give the same bytes every time.
 */
#include "bench/extract/sample_tree.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {
namespace fs = std::filesystem;

namespace {

// These counts apply to a 1 GiB tree at 50 % text: 3000 × 2 × 0.5 × 1.0 gives 3000 text files in
// WriteSampleTree, and likewise 1000 binary files.
constexpr int kSmallTextFiles = 3000;
constexpr int kSmallBinaryFiles = 1000;
constexpr int kLargeFiles = 2;  // of each kind
constexpr std::size_t kChunk = 1 << 20;

// Each Next call advances the state by a fixed odd constant and then scrambles it with shifts and
// multiplies, so one seed gives one fixed stream of 64-bit values.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Lines of words from a fixed vocabulary: compresses like text, not like a repeated block.
class TextSource {
public:
    // Builds 2048 words of 2 to 10 lowercase letters each, all drawn from this source's own
    // generator.
    explicit TextSource(std::uint64_t seed) : rng_{seed} {
        for (int i = 0; i < 2048; ++i) {
            std::string word;
            int length = 2 + static_cast<int>(rng_.Next() % 9);
            for (int j = 0; j < length; ++j) {
                word += static_cast<char>('a' + rng_.Next() % 26);
            }
            words_.push_back(word);
        }
    }
    void Fill(std::string& out, std::size_t size) {
        out.clear();
        while (out.size() < size) {
            std::uint64_t r = rng_.Next();
            out += words_[r % words_.size()];
            // Different bit ranges of one draw decide things independently: about one word in 11
            // ends a line, and about one in 17 is followed by a number below 100000.
            out += (r >> 40) % 11 == 0 ? '\n' : ' ';
            if ((r >> 20) % 17 == 0) {
                out += std::to_string(r % 100000);
                out += ' ';
            }
        }
        // The loop overshoots by up to one word and number, and this trims the result to exactly
        // `size` bytes, cutting the last word if needed.
        out.resize(size);
    }

private:
    SplitMix rng_;
    std::vector<std::string> words_;
};

// Takes 8 bytes from each draw, lowest byte first; for size 10, two draws are made and only the
// low 2 bytes of the second are used.
void FillRandom(SplitMix& rng, std::string& out, std::size_t size) {
    out.resize(size);
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t v = rng.Next();
        for (std::size_t j = 0; j < 8 && i + j < size; ++j) {
            out[i + j] = static_cast<char>(v >> (8 * j));
        }
    }
}

// prefix, n, suffix: built by appending, which gcc 12's -Wrestrict does not misread.
std::string Named(const char* prefix, int n, const char* suffix = "") {
    std::string name(prefix);
    name.append(std::to_string(n)).append(suffix);
    return name;
}

template <typename Fill>
bool WriteFile(const fs::path& file, std::uint64_t size, Fill fill) {
    // Creates the parent folders for each file, so the callers never make the folder tree first.
    fs::create_directories(file.parent_path());
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    std::string chunk;
    bool ok = true;
    // A size of 0 skips the loop and leaves an empty file; a short fwrite stops the loop early.
    for (std::uint64_t left = size; left > 0 && ok;) {
        std::size_t n = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
        fill(chunk, n);
        ok = std::fwrite(chunk.data(), 1, n, f) == n;
        left -= n;
    }
    // fclose runs even after a failed write, so the handle is always released; the result is false
    // if either step failed.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool WriteSampleTree(const fs::path& root, std::uint64_t totalBytes, int textPercent) {
    if (textPercent < 0 || textPercent > 100) {
        return false;
    }
    const double share = textPercent / 100.0;
    // The total in GiB, for example 1.0 for 1 GiB and 0.5 for 512 MiB; the file counts scale
    // linearly with it.
    const double scale = static_cast<double>(totalBytes) / static_cast<double>(1ull << 30);
    const int smallText = static_cast<int>(std::lround(kSmallTextFiles * 2 * share * scale));
    const int smallBinary = static_cast<int>(std::lround(kSmallBinaryFiles * 2 * (1 - share) * scale));
    TextSource text(1);
    SplitMix rng{2};
    SplitMix sizes{3};
    auto textFill = [&](std::string& out, std::size_t n) { text.Fill(out, n); };
    auto randomFill = [&](std::string& out, std::size_t n) { FillRandom(rng, out, n); };
    std::uint64_t written = 0;
    bool ok = true;
    for (int i = 0; i < smallText && ok; ++i) {
        // Text files are 1024 to 33791 bytes and go into 50 folders t0..t49; binary files below
        // are 1024 to 66559 bytes in 20 folders a0..a19.
        std::uint64_t size = 1024 + sizes.Next() % (32 * 1024);
        fs::path file = root / "text" / Named("t", i % 50) / Named("note", i, ".txt");
        ok = WriteFile(file, size, textFill);
        // The size is counted even when the write failed; the `ok` test then ends both loops.
        written += size;
    }
    for (int i = 0; i < smallBinary && ok; ++i) {
        std::uint64_t size = 1024 + sizes.Next() % (64 * 1024);
        fs::path file = root / "art" / Named("a", i % 20) / Named("tile", i, ".bin");
        ok = WriteFile(file, size, randomFill);
        written += size;
    }
    // Fails when the small files alone exceed the request, which can happen for small totals;
    // files already written are left in place.
    if (written > totalBytes) {
        return false;
    }
    // What is left goes to the large files, text and data in the same shares.
    std::uint64_t left = totalBytes - written;
    // Each of the two text maps gets half of the text share of the remainder, rounded down.
    std::uint64_t largeText =
        textPercent == 50 ? left / 2 / kLargeFiles : static_cast<std::uint64_t>(left * share) / kLargeFiles;
    for (int i = 0; i < kLargeFiles && ok; ++i) {
        ok = WriteFile(root / "world" / ("map" + std::to_string(i) + ".txt"), largeText, textFill);
        left -= largeText;
    }
    for (int i = 0; i < kLargeFiles && ok; ++i) {
        // The last movie takes everything still left, so the rounding in the earlier sizes never
        // changes the total; with 101 bytes left, movie0 gets 50 and movie1 gets 51.
        std::uint64_t size = i + 1 < kLargeFiles ? left / (kLargeFiles - i) : left;
        ok = WriteFile(root / "media" / ("movie" + std::to_string(i) + ".bin"), size, randomFill);
        left -= size;
    }
    return ok;
}

}  // namespace bench
