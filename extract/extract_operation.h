#pragma once
#include <set>
#include <string>

#include "extract/open_callback.h"

namespace extract {

enum class OperationStatus {
    kOk,
    kFailed,  // not a 7z archive, no output folder, or an entry stopped the extraction
    kFatal,   // the archive file itself cannot be read
    kNoSpace,  // unpacked, the archive would not fit in the free space of the output folder
};

// Extracts every entry of `archivePath` under `outputFolder` (which ends with '/'), creating
// the folder when needed. `ui` hears the archive-level failures and supplies the receiver.
OperationStatus RunExtractOperation(const std::string& archivePath, const std::string& outputFolder,
                                    CQm7zOpenCallBack& ui,
                                    const std::set<std::string>* only = nullptr);

}  // namespace extract
