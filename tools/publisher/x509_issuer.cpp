/*
 * Issues P-256 certificates with OpenSSL and converts them to and from PEM. IssueCert makes a
 * fresh key and certificate: self-signed when no issuer is given, otherwise named after and signed
 * by the issuer. CertRequest decides whether the result is an authority or a server certificate
 * with alternative names. CertPem and KeyPem render through a memory BIO. LoadKeyedCert reads a
 * pair back and keeps it only if the key matches the certificate. Any failure comes back as
 * nullopt or an empty string.
 */
#include "tools/publisher/x509_issuer.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace publisher {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied out before the BIO is
// freed. An empty or failed buffer gives an empty string.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

bool SetRandomSerial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    // The bytes are read big-endian, so this clears the top bit of the whole 128-bit value.
    bytes[0] &= 0x7F;  // serials are positive
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    // The serial is written into the certificate's own INTEGER. The BIGNUM is freed on both paths,
    // since BN_free accepts null.
    const bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
    BN_free(number);
    return ok;
}

bool SetSubject(X509* cert, const std::string& commonName) {
    X509_NAME* name = X509_get_subject_name(cert);
    const auto add = [name](const char* field, const std::string& value) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1;
    };
    return add("O", "Morvane Tests") && add("CN", commonName);
}

bool AddExtension(X509* cert, X509V3_CTX* context, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, context, nid, value.c_str());
    if (extension == nullptr) return false;
    const bool ok = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

bool AddExtensions(X509* cert, X509* issuerCert, const CertRequest& request) {
    X509V3_CTX context;
    // The context names issuer and subject. "hash" takes the key id from this certificate's public
    // key, and "keyid:always" takes it from the issuer's. The public key must therefore already be
    // set, and a self-signed certificate gets matching subject and authority key ids.
    X509V3_set_ctx(&context, issuerCert, cert, nullptr, nullptr, 0);
    bool ok = AddExtension(cert, &context, NID_subject_key_identifier, "hash") &&
              AddExtension(cert, &context, NID_authority_key_identifier, "keyid:always");
    // An authority gets CA:TRUE and only certificate and CRL signing, and never alternative names,
    // even when altNames is not empty.
    if (request.authority) {
        return ok && AddExtension(cert, &context, NID_basic_constraints, "critical,CA:TRUE") &&
               AddExtension(cert, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    std::string names;
    for (const auto& name : request.altNames) names += (names.empty() ? "" : ",") + name;
    ok = ok && AddExtension(cert, &context, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert, &context, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(cert, &context, NID_ext_key_usage, "serverAuth");
    // An empty name list adds no subject alternative name extension at all.
    return ok && (names.empty() || AddExtension(cert, &context, NID_subject_alt_name, names));
}

}  // namespace

std::optional<KeyedCert> IssueCert(const CertRequest& request, const KeyedCert* issuer) {
    // Both parts are owned by unique_ptrs, so every early return frees them.
    KeyedCert made{std::unique_ptr<X509, X509Free>(X509_new()),
                   std::unique_ptr<EVP_PKEY, KeyFree>(EVP_EC_gen("P-256"))};
    X509* cert = made.cert.get();
    if (cert == nullptr || !made.key) return std::nullopt;
    // Without an issuer the certificate is its own issuer, and its own new key signs it.
    X509* issuerCert = issuer ? issuer->cert.get() : cert;
    EVP_PKEY* signingKey = issuer ? issuer->key.get() : made.key.get();
    // Version value 2 means X.509 v3, which extensions need. validFrom and validTo are second
    // offsets from now, so validTo = -3600 gives a certificate that ended an hour ago. Signing
    // comes last because the signature covers every field set before it.
    const bool ok = X509_set_version(cert, 2) == 1 && SetRandomSerial(cert) && SetSubject(cert, request.commonName) &&
                    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(cert), request.validFrom) != nullptr &&
                    X509_gmtime_adj(X509_getm_notAfter(cert), request.validTo) != nullptr &&
                    X509_set_pubkey(cert, made.key.get()) == 1 && AddExtensions(cert, issuerCert, request) &&
                    X509_sign(cert, signingKey, EVP_sha256()) > 0;
    if (!ok) return std::nullopt;
    return made;
}

std::string CertPem(const KeyedCert& keyed) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), keyed.cert.get()) != 1) return {};
    return BioText(bio.get());
}

std::string KeyPem(const KeyedCert& keyed) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), keyed.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    return BioText(bio.get());
}

std::optional<KeyedCert> LoadKeyedCert(const std::filesystem::path& certFile, const std::filesystem::path& keyFile) {
    BioPtr certBio(BIO_new_file(certFile.c_str(), "r"));
    BioPtr keyBio(BIO_new_file(keyFile.c_str(), "r"));
    // The path to either file failing to open gives nullopt before anything is parsed.
    if (!certBio || !keyBio) return std::nullopt;
    KeyedCert loaded{
        std::unique_ptr<X509, X509Free>(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr)),
        std::unique_ptr<EVP_PKEY, KeyFree>(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr))};
    // X509_check_private_key refuses a key that does not belong to the certificate's public key.
    if (!loaded.cert || !loaded.key || X509_check_private_key(loaded.cert.get(), loaded.key.get()) != 1) {
        return std::nullopt;
    }
    return loaded;
}

}  // namespace publisher
