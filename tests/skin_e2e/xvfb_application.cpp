/*
 * Sets DISPLAY, the xcb platform and TMPDIR before the QApplication exists, since it reads them.
 * TearDown deletes the application before stopping the server.
 */
#include "tests/skin_e2e/xvfb_application.h"

#include <QApplication>

#include "skin/web_engine_setup.h"

namespace e2e {

void XvfbApplication::SetUp() {
    ASSERT_TRUE(server_.Start(1600, 1000)) << "Xvfb did not start";
    qputenv("DISPLAY", QByteArray::fromStdString(server_.Display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("TMPDIR", QByteArray::fromStdString(tmp_.str()));
    skin::PrepareWebEngineProcess();
    argv_[0] = name_.data();
    app_ = new QApplication(argc_, argv_);
}

void XvfbApplication::TearDown() {
    delete app_;
    app_ = nullptr;
    server_.Stop();
}

}  // namespace e2e
