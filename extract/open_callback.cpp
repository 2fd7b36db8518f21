/*
 * Passes opening progress on to an optional receiver and counts and logs errors. Both progress
 * calls return kOk whatever happens, so a missing receiver or a null count never stops the
 * opening.
 */
#include "extract/open_callback.h"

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
}

}  // namespace extract
