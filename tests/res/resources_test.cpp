/*
 * Checks the embedded resource table through res::FindResource: each expected type and id pair
 * yields non-empty bytes, lookup keys on both type and id with the type matched regardless of
 * case, and the certificate bundle parses as PEM certificates through OpenSSL.
 */
#include "res/resources.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

TEST(Resources, EveryListedResourceIsThere) {
    struct Case {
        const char* type;
        int id;
    } cases[] = {{"JS", 1056}, {"JS", 1057}, {"CSS", 1058}, {"JS", 1059}, {"PNG", 6079}, {"CRT", 6085}, {"DAT", 6086}};
    for (const Case& c : cases) {
        auto data = res::FindResource(c.type, c.id);
        EXPECT_NE(data.data(), nullptr) << c.type << " " << c.id;
        EXPECT_GT(data.size(), 0u) << c.type << " " << c.id;
    }
    int pngs = 0;
    // Scans the whole PNG id range and skips empty ids; each id present must start with the
    // standard eight-byte PNG signature, and the count pins how many ids in the range are filled.
    for (int id = 6038; id <= 6084; ++id) {
        auto data = res::FindResource("PNG", id);
        if (data.empty()) continue;
        ++pngs;
        ASSERT_GE(data.size(), 8u);
        EXPECT_EQ(std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8), 0) << id;
    }
    EXPECT_EQ(pngs, 34);
}

TEST(Resources, LookupIsByTypeAndId) {
    EXPECT_EQ(res::FindResource("PNG", 1056).data(), nullptr);
    EXPECT_EQ(res::FindResource("JS", 6038).data(), nullptr);
    EXPECT_EQ(res::FindResource("PNG", 9999).data(), nullptr);
    // Equal data pointers show that both spellings reach the same stored bytes, not just equal
    // copies.
    EXPECT_EQ(res::FindResource("png", 6038).data(), res::FindResource("PNG", 6038).data());
    auto html = res::FindResource("JS", 1059);
    std::string text(reinterpret_cast<const char*>(html.data()), html.size());
    EXPECT_NE(text.find("<html"), std::string::npos);
}

TEST(Resources, CertificateBundleParsesAsPemCertificates) {
    auto crt = res::FindResource("CRT", 6085);
    BIO* bio = BIO_new_mem_buf(crt.data(), static_cast<int>(crt.size()));
    ASSERT_NE(bio, nullptr);
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    ASSERT_NE(infos, nullptr);
    int certs = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        if (sk_X509_INFO_value(infos, i)->x509 != nullptr) ++certs;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    BIO_free(bio);
    EXPECT_GT(certs, 50);
}
