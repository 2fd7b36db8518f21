#pragma once
#include <string>

#include "down/transfer_failure.h"

namespace workflow {

// The version file's text: first over HTTPS (2-second limit), then over plain HTTP when that
// failed; every CR LF pair removed. Empty when neither answered; then `failure` (when given)
// says why: the HTTPS fetch's reason, or the plain one's when HTTPS could tell none.
std::string FetchVersionText(const std::string& httpsUrl, const std::string& httpUrl,
                             down::TransferFailure* failure = nullptr);

// `text` without its "\r\n" pairs (a lone line feed stays).
std::string RemoveCrLf(const std::string& text);

}  // namespace workflow
