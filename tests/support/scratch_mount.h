#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

// A small filesystem mounted for one test and unmounted (its image removed) at the end of the
// scope. Mounting needs root and, for ext4, a loop device: where that is missing the factory
// gives null and `why` says what was missing, for a clear skip message.
class ScratchMount {
public:
    // A tmpfs of `bytes` at `folder`.
    static std::unique_ptr<ScratchMount> Tmpfs(const std::filesystem::path& folder, std::uint64_t bytes,
                                               std::string* why);
    // An ext4 in a sparse image file of `bytes` (made beside `folder`) with `reservedPercent` of
    // its blocks reserved for root, loop-mounted at `folder`.
    static std::unique_ptr<ScratchMount> Ext4(const std::filesystem::path& folder, std::uint64_t bytes,
                                              int reservedPercent, std::string* why);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    const std::filesystem::path& path() const { return folder_; }

private:
    ScratchMount(std::filesystem::path folder, std::filesystem::path image)
        : folder_(std::move(folder)), image_(std::move(image)) {}
    std::filesystem::path folder_;
    std::filesystem::path image_;
};

}  // namespace testsupport
