#pragma once
#include <httplib.h>

#include "tools/publisher/serve_state.h"

namespace publisher {

// POST /mobile/event: appended to the event log, answered with a small JSON body.
void AddEventRoute(httplib::Server& server, ServeState& state);

}  // namespace publisher
