// The TLS context callback fills the store from the built-in bundle and the extra CA file.
#include "down/ca_bundle.h"

#include <gtest/gtest.h>

#include <memory>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <string>

#include "res/resources.h"
#include "tests/support/publisher_process.h"

namespace {

struct CtxFree {
    // This deleter lets unique_ptr free the context on every way out of the test, including a
    // failed ASSERT.
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

int CountCertificates(std::string_view pem) {
    int n = 0;
    // The search restarts at at + 1, just past the current match, so each BEGIN marker is counted
    // once.
    for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++n;
    }
    return n;
}

// Whether `store` vouches for the certificate in `file` (signature and chain; dates as of now).
bool Verifies(X509_STORE* store, const std::string& file) {
    FILE* in = std::fopen(file.c_str(), "r");
    if (in == nullptr) return false;
    X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // The && short-circuits, so a file without a readable certificate never reaches init;
    // X509_free and X509_STORE_CTX_free accept null, so the cleanup below runs in every case.
    bool ok = cert != nullptr && X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1 && X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_free(cert);
    return ok;
}

TEST(CaBundle, LoadsTheBuiltInBundleAndTheExtraCa) {
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(ctx);
    // The callback is called the way curl would call an SSL context callback, with no curl handle
    // and no user pointer.
    ASSERT_EQ(down::LoadCaBundle(nullptr, ctx.get(), nullptr), CURLE_OK);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    auto bundle = res::FindResource("CRT", 6085);
    const int builtIn = CountCertificates({reinterpret_cast<const char*>(bundle.data()), bundle.size()});
    ASSERT_GT(builtIn, 100);
    // The store must hold every certificate of the built-in bundle plus exactly one more object,
    // and that extra object is what lets server.pem verify below.
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), builtIn + 1);
    const auto certs = testsupport::TestCertDir();
    EXPECT_TRUE(Verifies(store, (certs / "server.pem").string()));
    EXPECT_FALSE(Verifies(store, (certs / "untrusted.pem").string()));
    // The expired certificate must fail because its dates are checked against the current time.
    EXPECT_FALSE(Verifies(store, (certs / "expired.pem").string()));
}

TEST(CaBundle, RefusesAMissingContext) {
    // A null SSL context gets curl's abort code instead of being dereferenced.
    EXPECT_EQ(down::LoadCaBundle(nullptr, nullptr, nullptr), CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace
