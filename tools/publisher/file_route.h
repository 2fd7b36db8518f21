#pragma once
#include <httplib.h>

#include "tools/publisher/serve_state.h"

namespace publisher {

// GET and HEAD of the files under the root, with ranges and the faults set for the path.
void ServeFile(ServeState& state, const httplib::Request& request, httplib::Response& response);

}  // namespace publisher
