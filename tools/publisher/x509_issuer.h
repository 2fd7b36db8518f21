#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace publisher {

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct KeyedCert {
    std::unique_ptr<X509, X509Free> cert;
    std::unique_ptr<EVP_PKEY, KeyFree> key;
};

struct CertRequest {
    std::string commonName;
    std::vector<std::string> altNames;  // "IP:127.0.0.1", "DNS:localhost"
    bool authority = false;
    long validFrom = 0;  // seconds from now
    long validTo = 0;
};

// A new key and a certificate for it, signed by `issuer` (self-signed when null).
std::optional<KeyedCert> IssueCert(const CertRequest& request, const KeyedCert* issuer);

std::string CertPem(const KeyedCert& keyed);
std::string KeyPem(const KeyedCert& keyed);
std::optional<KeyedCert> LoadKeyedCert(const std::filesystem::path& certFile, const std::filesystem::path& keyFile);

}  // namespace publisher
