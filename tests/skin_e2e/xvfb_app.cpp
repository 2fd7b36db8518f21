#include "tests/skin_e2e/xvfb_application.h"

// The whole program runs on an X server of its own, with its own temporary folder.
namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new e2e::XvfbApplication("skin_e2e_tests"));

}  // namespace
