#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "tests/publisher/curl_run.h"
#include "tests/publisher/served_tree.h"
#include "tests/support/publisher_process.h"

namespace publishertest {

// One publisher for all tests of a suite (with no faults at the start of each test), and a
// work folder per test for curl's files.
class SharedPublisher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree_ = std::make_unique<ServedTree>();
        server_ = std::make_unique<testsupport::PublisherProcess>(Serving(tree_->root));
    }
    static void TearDownTestSuite() {
        server_.reset();
        tree_.reset();
    }
    void SetUp() override { server_->ClearFaults(); }

    static const ServedTree& tree() { return *tree_; }
    static testsupport::PublisherProcess& server() { return *server_; }

    // curl trusting the test CA.
    CurlResult Curl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--cacert", testsupport::TestCaFile().string()});
        return RunCurl(std::move(args), work_.path());
    }
    std::filesystem::path Work(const std::string& name) const { return work_ / name; }

private:
    static inline std::unique_ptr<ServedTree> tree_;
    static inline std::unique_ptr<testsupport::PublisherProcess> server_;
    testsupport::TempDir work_;
};

}  // namespace publishertest
