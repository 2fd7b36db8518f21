/*
 * Registers a gtest environment that creates the installer's application on the offscreen Qt
 * platform before any test runs, and deletes it after all tests.
 */
#include <gtest/gtest.h>

#include "app/morvane_downloader_app.h"

// The installer's own application object, on the offscreen platform.
namespace {

class OffscreenInstaller : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static because the application keeps the argc reference and argv for its whole life.
        static int argc = 1;
        static char name[] = "startup_tests";
        static char* argv[] = {name, nullptr};
        app_ = new app::MorvaneDownloaderApp(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    app::MorvaneDownloaderApp* app_ = nullptr;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new OffscreenInstaller);

}  // namespace
