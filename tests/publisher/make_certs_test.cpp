// make-certs: what it writes, and that a second run keeps it.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <map>
#include <memory>

#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"

using testsupport::MakeCerts;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

const char* const kFiles[] = {"ca.pem",           "ca.key",        "server.pem",    "server.key",
                              "untrusted-ca.pem", "untrusted.pem", "untrusted.key", "expired.pem",
                              "expired.key",      "wronghost.pem", "wronghost.key"};

std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const char* name : kFiles) files[name] = ReadFile(dir / name);
    return files;
}

// X509_V_OK when `cert` chains to `ca` (the time check included).
int Verify(const std::filesystem::path& ca, const std::filesystem::path& cert) {
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    X509_STORE_load_file(store.get(), ca.c_str());
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(cert.c_str(), "r"), &std::fclose);
    std::unique_ptr<X509, decltype(&X509_free)> leaf(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    if (!leaf || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), nullptr) != 1) return -1;
    X509_verify_cert(context.get());
    return X509_STORE_CTX_get_error(context.get());
}

}  // namespace

TEST(MakeCerts, WritesEveryCertificateChainedAsNamed) {
    TempDir dir;
    const auto certs = dir / "certs";
    ASSERT_EQ(MakeCerts(certs), 0);
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        const std::string text = ReadFile(certs / name);
        const bool key = std::string(name).ends_with(".key");
        EXPECT_NE(text.find(key ? "-----BEGIN PRIVATE KEY-----" : "-----BEGIN CERTIFICATE-----"), std::string::npos);
        if (key) {
            const auto perms = std::filesystem::status(certs / name).permissions();
            EXPECT_EQ(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
        }
    }
    EXPECT_EQ(Verify(certs / "ca.pem", certs / "server.pem"), X509_V_OK);
    EXPECT_EQ(Verify(certs / "ca.pem", certs / "wronghost.pem"), X509_V_OK);
    EXPECT_EQ(Verify(certs / "ca.pem", certs / "expired.pem"), X509_V_ERR_CERT_HAS_EXPIRED);
    EXPECT_EQ(Verify(certs / "ca.pem", certs / "untrusted.pem"), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    EXPECT_EQ(Verify(certs / "untrusted-ca.pem", certs / "untrusted.pem"), X509_V_OK);
}

TEST(MakeCerts, KeepsWhatIsThereAndMakesWhatIsMissing) {
    TempDir dir;
    const auto certs = dir / "certs";
    ASSERT_EQ(MakeCerts(certs), 0);
    const auto first = Snapshot(certs);
    ASSERT_EQ(MakeCerts(certs), 0);
    EXPECT_TRUE(Snapshot(certs) == first);

    std::filesystem::remove(certs / "server.pem");
    ASSERT_EQ(MakeCerts(certs), 0);
    const auto second = Snapshot(certs);
    EXPECT_EQ(second.at("ca.pem"), first.at("ca.pem"));
    EXPECT_EQ(second.at("expired.pem"), first.at("expired.pem"));
    EXPECT_NE(second.at("server.pem"), first.at("server.pem"));
    EXPECT_EQ(Verify(certs / "ca.pem", certs / "server.pem"), X509_V_OK);
}

TEST(MakeCerts, FailsClearlyWhereItCannotWrite) {
    TempDir dir;
    testsupport::WriteFile(dir / "file", "x");
    EXPECT_EQ(MakeCerts(dir / "file" / "certs"), 1);
}
