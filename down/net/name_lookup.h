#pragma once
#include <cstdint>
#include <netinet/in.h>
#include <string>

namespace down::net {

// A dotted IPv4 address as it stands, otherwise the first IPv4 address of a name lookup on the
// calling thread.
bool ResolveHost(const std::string& host, in_addr* address);

// Like ResolveHost, but a name (at most 130 characters) is looked up on a thread of its own that
// is abandoned when it has not answered within 2500 ms or when the stop flag is raised; an
// abandoned lookup keeps its own copies and never touches the caller's memory.
bool ResolveHostGuarded(const std::string& host, in_addr* address, const std::int32_t* stopFlag);

}  // namespace down::net
