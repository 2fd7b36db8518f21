#include "extract/entries/open_callback.h"

#include "platform/debug_log.h"

namespace extract {

CQm7zOpenCallBack::CQm7zOpenCallBack(ISevenZipCallback* receiver) : receiver_(receiver) {}

CallResult CQm7zOpenCallBack::SetTotal(std::uint64_t total) {
    if (receiver_ != nullptr) {
        receiver_->SetTotal(total);
    }
    return CallResult::kOk;
}

CallResult CQm7zOpenCallBack::SetCompleted(const std::uint64_t* completed) {
    if (receiver_ != nullptr && completed != nullptr) {
        receiver_->SetCompleted(completed);
    }
    return CallResult::kOk;
}

void CQm7zOpenCallBack::ReportError(const std::string& subject, const std::string& reason) {
    ++errors_;
    platform::DebugPrint("ERROR: %s : %s\n", subject.c_str(), reason.c_str());
    if (failure_.kind == FailureKind::kNone) {
        failure_ = {FailureKind::kArchive, subject, 0, reason};
    }
}

void CQm7zOpenCallBack::RecordFailure(const ExtractFailure& failure) {
    if (failure_.kind == FailureKind::kNone) {
        failure_ = failure;
    }
}

void CQm7zOpenCallBack::ReportFailure(const ExtractFailure& failure) {
    if (failure.kind == FailureKind::kNone) return;
    ++errors_;
    platform::DebugPrint("ERROR: %s : %s\n", failure.path.c_str(), failure.reason.c_str());
    if (failure_.kind == FailureKind::kNone) {
        failure_ = failure;
    }
}

}  // namespace extract
