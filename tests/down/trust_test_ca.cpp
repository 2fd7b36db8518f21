// Every HTTPS test program of the engine trusts the test CA besides the built-in bundle. The
// engine reads its settings once, so this is set before the first test runs.
#include <cstdlib>
#include <gtest/gtest.h>

#include "tests/support/publisher_process.h"

namespace {

class TrustTestCa : public ::testing::Environment {
public:
    void SetUp() override { setenv("MORVANE_EXTRA_CA", testsupport::TestCaFile().c_str(), 1); }
};

[[maybe_unused]] ::testing::Environment* const kTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCa);

}  // namespace
