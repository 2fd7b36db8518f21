#pragma once
#include <string>

namespace workflow {

// The version file's text: first over HTTPS (2-second limit), then over plain HTTP when that
// failed; every CR LF pair removed. Empty when neither answered.
std::string FetchVersionText(const std::string& httpsUrl, const std::string& httpUrl);

// `text` without its "\r\n" pairs (a lone line feed stays).
std::string RemoveCrLf(const std::string& text);

}  // namespace workflow
