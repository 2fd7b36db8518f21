#pragma once
#include "tools/publisher/serve_options.h"

namespace publisher {

// Serves until SIGTERM or SIGINT (or the end of standard input when asked). The exit status.
int Serve(const ServeOptions& options);

}  // namespace publisher
