#pragma once
#include <httplib.h>

#include "tools/publisher/serve_state.h"

namespace publisher {

// The test control endpoint, for the plain port: set and clear faults, read request counts.
//   POST /__control/fault?path=P&fault=F   POST /__control/clear
//   GET  /__control/requests?path=P  ->  "count=N\nrange=R\n"
void AddControlRoutes(httplib::Server& server, ServeState& state);

}  // namespace publisher
