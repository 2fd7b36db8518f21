#pragma once
#include <cstdint>

#include "extract/extract_progress.h"
#include "extract/seven_zip_callback.h"
#include "platform/message_target.h"

namespace extract {

// The install workflow's progress receiver: posts WM_DECOMPRESS_PROGRESS to the window.
// Each post carries its own snapshot that the window frees (AdoptProgress), so no record is
// shared between the worker and the window, and total and completed always belong together.
class CDeCompressProgress final : public ISevenZipCallback {
public:
    explicit CDeCompressProgress(platform::WindowHandle window = nullptr);
    ~CDeCompressProgress() override = default;

    // Starts a new extraction for `window`: the counts begin again at zero.
    void Bind(platform::WindowHandle window);
    ExtractProgress Last() const { return {total_, completed_, files_}; }

    void SetTotal(std::uint64_t total) override;
    void SetCompleted(const std::uint64_t* completed) override;
    void Notify(std::uintptr_t) override {}
    void FileExtracted(const char* path) override;

private:
    void Post();

    std::uint64_t total_ = 0;
    std::uint64_t completed_ = 0;
    std::uint64_t files_ = 0;
    platform::WindowHandle window_ = nullptr;
};

}  // namespace extract
