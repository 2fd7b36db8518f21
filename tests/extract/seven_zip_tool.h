#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/seven_zip_callback.h"

namespace extracttest {

// Runs the system's 7z program in `folder` with `args`; returns its exit code (-1 if it could not run).
// Its standard output goes to `output` when given, its input comes from `input` when given.
int Run7z(const std::filesystem::path& folder, const std::vector<std::string>& args, std::string* output = nullptr,
          const std::filesystem::path& input = {});

// The technical listing ("7z l -slt") of an archive.
std::string List7z(const std::filesystem::path& archive);

// Makes `archive` from `inputs` (relative to `folder`) with extra 7z switches; true on success.
bool Make7z(const std::filesystem::path& folder, const std::filesystem::path& archive,
            const std::vector<std::string>& switches, const std::vector<std::string>& inputs);

// Where a fresh decoder may start in the LZMA2 stream of the archive's first block, as offsets
// from the stream's start (the first is 0); empty when the block is no LZMA2 stream.
std::vector<std::uint64_t> Lzma2Restarts(const std::filesystem::path& archive);

// Makes "<folder>/bomb.7z": 64 MiB of zeros (a sparse file) and a small file "small.txt" ("small\n"),
// both left in "<folder>/make", packed into a few KiB. Empty path on failure.
std::filesystem::path MakeBombArchive(const std::filesystem::path& folder);
constexpr std::uint64_t kBombUnpackedSize = (64 << 20) + 6;

// A tree with the shapes an archive must carry over: nested folders, an empty file and an empty
// folder, text and incompressible data, a non-ASCII name, an executable and a read-only file.
// The file "docs/readme.txt" is dated kStoredTime.
void BuildSampleTree(const std::filesystem::path& root);
constexpr long kStoredTime = 981173106;  // 2001-02-03 04:05:06 UTC

// Every difference between the two trees (files, folders, bytes), empty when they match.
std::vector<std::string> CompareTrees(const std::filesystem::path& expected, const std::filesystem::path& actual);

// Records what an extraction reports through its callback.
class Recorder : public extract::ISevenZipCallback {
public:
    void SetTotal(std::uint64_t total) override { totals.push_back(total), totalBeforeCompleted = completed.empty(); }
    void SetCompleted(const std::uint64_t* done) override { completed.push_back(*done); }
    void Notify(std::uintptr_t) override {}
    void FileExtracted(const char* path) override { paths.emplace_back(path); }
    void EntryWritten(const extract::WrittenEntry& entry) override { written.push_back(entry); }
    std::vector<std::uint64_t> totals;
    std::vector<extract::WrittenEntry> written;
    std::vector<std::uint64_t> completed;
    std::vector<std::string> paths;
    bool totalBeforeCompleted = false;
};

}  // namespace extracttest
