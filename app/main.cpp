#include <cstdlib>
#include <cstring>

#include "app/morvane_downloader_app.h"
#include "platform/debug_log.h"
#include "skin/web_engine_setup.h"

int main(int argc, char** argv) {
    // Debug lines go to the log file; MORVANE_DEBUG=1 copies them to stderr.
    platform::SetDebugFile(platform::DefaultDebugFilePath());
    const char* debug = std::getenv("MORVANE_DEBUG");
    platform::SetDebugToStderr(debug != nullptr && std::strcmp(debug, "1") == 0);
    skin::PrepareWebEngineProcess();
    app::MorvaneDownloaderApp application(argc, argv);
    application.InitInstance();
    return 0;
}
