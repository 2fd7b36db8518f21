#include "app/morvane_downloader_app.h"
#include "skin/web_engine_setup.h"

int main(int argc, char** argv) {
    skin::PrepareWebEngineProcess();
    app::MorvaneDownloaderApp application(argc, argv);
    application.InitInstance();
    return 0;
}
