#pragma once
#include <filesystem>
#include <string>

namespace publisher {

// Prints "https=PORT http=PORT" on standard output and, when `readyFile` is set, writes the
// same line there (whole, by rename). False with `error` set when the file cannot be written.
bool AnnounceReady(int httpsPort, int httpPort, const std::filesystem::path& readyFile, std::string& error);

}  // namespace publisher
