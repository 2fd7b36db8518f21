#pragma once
#include <string>
#include <string_view>

namespace down::net {

constexpr const char* kFtpDefaultUser = "anonymous";
constexpr const char* kFtpDefaultPassword = "morvane@";

// Splits "ftp://[user[:password]@]host[:port]/path" into its pieces: port 21, user
// "anonymous" and password "morvane@" when the URL gives none. Returns 0, or -1 when there is
// no "/" after the scheme, the port is not a number from 1 to 65535, or a piece is longer
// than its buffer (host and path 1023, user and password 259 characters). The outputs are
// only written on success.
int SplitUrl(std::string_view url, std::string* host, int* port, std::string* path, std::string* user,
             std::string* password);

}  // namespace down::net
