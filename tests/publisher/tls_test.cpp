// The certificates the publisher can present, as a client that trusts only the test CA sees them.
#include <gtest/gtest.h>

#include "tests/publisher/curl_run.h"
#include "tests/publisher/served_tree.h"
#include "tests/support/publisher_process.h"

using publishertest::RunCurl;
using testsupport::PublisherProcess;
using testsupport::TestCaFile;
using testsupport::TestCertDir;

// Each certificate is served in turn by a fresh publisher and fetched by both IP address and host
// name. Only "server" must pass; every other one must fail with curl's exit code 60 and the listed
// reason.
TEST(Tls, OnlyTheServerCertificateIsAcceptedWithTheTestCa) {
    struct Case {
        const char* cert;
        int exitCode;     // curl's
        const char* why;  // in curl's message
    };
    const Case cases[] = {
        {"server", 0, ""},
        {"untrusted", 60, "unable to get local issuer certificate"},
        {"expired", 60, "certificate has expired"},
        {"wronghost", 60, "no alternative certificate subject name matches target host name"},
    };
    publishertest::ServedTree tree;
    testsupport::TempDir work;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        // Each case needs a new process, because the certificate is given when the publisher
        // starts.
        PublisherProcess server(publishertest::Serving(tree.root, {}, c.cert));
        for (const std::string host : {"127.0.0.1", "localhost"}) {
            const std::string url = "https://" + host + ":" + std::to_string(server.httpsPort()) + "/other.bin";
            const auto got = RunCurl({"--cacert", TestCaFile().string(), url}, work.path());
            EXPECT_EQ(got.exitCode, c.exitCode) << url << ": " << got.error;
            // An empty reason is found at position 0 of any message, so for the accepted case this
            // check always holds.
            EXPECT_NE(got.error.find(c.why), std::string::npos) << got.error;
            // The body equals the served file exactly when the fetch is meant to succeed, so a
            // refused fetch must not deliver it.
            EXPECT_EQ(got.body == tree.other, c.exitCode == 0);
        }
    }
}

TEST(Tls, RefusedCertificatesAreOtherwiseSound) {
    // Each bad certificate fails for its one reason only: fix that and it is accepted.
    publishertest::ServedTree tree;
    testsupport::TempDir work;
    {
        // Trusting the untrusted certificate's own CA makes the fetch pass, so its issuer is its
        // only fault.
        PublisherProcess server(publishertest::Serving(tree.root, {}, "untrusted"));
        const auto got = RunCurl(
            {"--cacert", (TestCertDir() / "untrusted-ca.pem").string(), server.httpsUrl("/other.bin")}, work.path());
        EXPECT_EQ(got.exitCode, 0) << got.error;
    }
    {
        PublisherProcess server(publishertest::Serving(tree.root, {}, "wronghost"));
        const std::string port = std::to_string(server.httpsPort());
        // --resolve maps the certificate's host name to the loopback address, so the name matches
        // while the connection stays local.
        const auto got =
            RunCurl({"--cacert", TestCaFile().string(), "--resolve", "wrong.example.test:" + port + ":127.0.0.1",
                     "https://wrong.example.test:" + port + "/other.bin"},
                    work.path());
        EXPECT_EQ(got.exitCode, 0) << got.error;
    }
}
