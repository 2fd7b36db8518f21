#include "extract/decompress_progress.h"

namespace extract {

CDeCompressProgress::CDeCompressProgress(platform::WindowHandle window) : window_(window) {}

void CDeCompressProgress::Bind(platform::WindowHandle window) {
    window_ = window;
    total_ = 0;
    completed_ = 0;
    files_ = 0;
}

void CDeCompressProgress::SetTotal(std::uint64_t total) {
    total_ = total;
}

void CDeCompressProgress::SetCompleted(const std::uint64_t* completed) {
    if (completed == nullptr) {
        return;
    }
    completed_ = *completed;
    Post();
}

void CDeCompressProgress::FileExtracted(const char* path) {
    if (path == nullptr) return;
    ++files_;
    // Entries written after the last byte count (empty files, folders, links) would otherwise
    // never reach the window's count.
    if (total_ != 0 && completed_ >= total_) Post();
}

void CDeCompressProgress::Post() {
    auto snapshot = std::make_unique<ExtractProgress>(ExtractProgress{total_, completed_, files_});
    auto wParam = reinterpret_cast<std::uintptr_t>(snapshot.get());
    // Posting never waits; a refused post leaves the snapshot with us to free.
    if (platform::PostTo(window_, WM_DECOMPRESS_PROGRESS, wParam, kDecompressMarker)) {
        static_cast<void>(snapshot.release());  // the window's AdoptProgress owns it now
    }
}

}  // namespace extract
