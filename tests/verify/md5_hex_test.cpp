/*
 * Checks verify::Md5Hex against the RFC 1321 vectors, expecting the 32-digit hex string in upper
 * case.
 */
#include "verify/md5_hex.h"

#include <gtest/gtest.h>

namespace {

struct Md5Case {
    const char* input;
    const char* hex;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Case kRfc1321[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(Md5Hex, GivesTheRfc1321DigestsInUpperCase) {
    for (const Md5Case& c : kRfc1321) {
        EXPECT_EQ(verify::Md5Hex(c.input), c.hex) << '"' << c.input << '"';
    }
}

TEST(Md5Hex, DigestsTheGivenBytesOnly) {
    const std::string text = "abcdef";
    // Only the three bytes of the view may be digested, so the result must be the "abc" vector and
    // not that of "abcdef".
    EXPECT_EQ(verify::Md5Hex(std::string_view(text).substr(0, 3)), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
