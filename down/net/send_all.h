#pragma once
#include <string_view>

namespace down::net {

// Sends all of `bytes` on a blocking socket. A peer that has gone away makes it return false;
// it never raises SIGPIPE.
bool SendAll(int sock, std::string_view bytes);

}  // namespace down::net
