#include <QApplication>
#include <gtest/gtest.h>

#include "skin/web_engine_setup.h"
#include "tests/skin_e2e/xvfb_server.h"
#include "tests/support/temp_dir.h"

// The whole program runs on an X server of its own, with its own temporary folder.
namespace {

class XvfbApplication : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(server_.Start(1600, 1000)) << "Xvfb did not start";
        qputenv("DISPLAY", QByteArray::fromStdString(server_.Display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("TMPDIR", QByteArray::fromStdString(tmp_.str()));
        skin::PrepareWebEngineProcess();
        static int argc = 1;
        static char name[] = "skin_e2e_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
        server_.Stop();
    }

private:
    e2e::XvfbServer server_;
    testsupport::TempDir tmp_;
    QApplication* app_ = nullptr;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XvfbApplication);

}  // namespace
