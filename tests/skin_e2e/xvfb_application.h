#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/skin_e2e/xvfb_server.h"
#include "tests/support/temp_dir.h"

class QApplication;

namespace e2e {

// A test program's whole run on an X server of its own, with its own temporary folder and one
// QApplication named `name`. Register it with ::testing::AddGlobalTestEnvironment.
class XvfbApplication : public ::testing::Environment {
public:
    explicit XvfbApplication(std::string name) : name_(std::move(name)) {}
    void SetUp() override;
    void TearDown() override;

private:
    std::string name_;
    char* argv_[2] = {nullptr, nullptr};
    int argc_ = 1;
    XvfbServer server_;
    testsupport::TempDir tmp_;
    QApplication* app_ = nullptr;
};

}  // namespace e2e
