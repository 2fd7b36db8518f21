#pragma once
#include <string>

#include <httplib.h>

namespace publisher {

// The request head as the client sent it, rebuilt from what the HTTP library keeps: request
// line and header names exact, values without surrounding blanks, and headers ordered by
// name (case-insensitive; repeated names in arrival order) because arrival order is not kept.
std::string RequestHead(const httplib::Request& request);

}  // namespace publisher
