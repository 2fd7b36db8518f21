/*
 * Provides libcurl's TLS context callback, which fills a context's certificate store from a PEM
 * bundle embedded as a resource, plus an optional extra CA file named in the settings. Each source
 * is parsed into an X509_INFO stack once per process and held in a function-local static. Every
 * callback then adds the certificates and revocation lists of both stacks to the store it is
 * given. A missing bundle fails the TLS set-up, while a missing or unreadable extra file is only
 * logged.
 */
#include "down/ca_bundle.h"

#include <cstdio>
#include <memory>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/debug_log.h"
#include "platform/settings.h"
#include "res/resources.h"

namespace down {
namespace {

// Resource id of the bundle under the "CRT" resource type.
constexpr int kBundleId = 6085;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct InfoStackFree {
    void operator()(STACK_OF(X509_INFO)* infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using InfoStack = std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree>;

// The PEM entries of a stream; empty when it holds none.
InfoStack ReadEntries(BIO* bio) {
    // A null stream (a file that would not open) and a stream with no entries both yield null, so
    // callers test for null alone.
    InfoStack infos(bio != nullptr ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr);
    if (infos && sk_X509_INFO_num(infos.get()) == 0) {
        infos.reset();
    }
    return infos;
}

InfoStack ReadBundle() {
    auto bundle = res::FindResource("CRT", kBundleId);
    if (bundle.data() == nullptr || bundle.empty()) {
        return nullptr;
    }
    BioPtr bio(BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size())));
    return ReadEntries(bio.get());
}

InfoStack ReadExtraCa() {
    // The setting is read only on the first call, because ExtraCa caches the result; a later
    // change of the setting is not seen.
    const std::string& file = platform::CurrentSettings().extraCaFile;
    if (file.empty()) {
        return nullptr;
    }
    BioPtr bio(BIO_new_file(file.c_str(), "r"));
    InfoStack infos = ReadEntries(bio.get());
    if (!infos) {
        platform::DebugPrint("get extra CA certificate error\n");
    }
    return infos;
}

// Parsed once for every connection of the process; the stores take references.
const STACK_OF(X509_INFO)* Bundle() {
    // The failure is cached as well: once the bundle cannot be read, every later connection fails
    // without reading it again.
    static const InfoStack bundle = ReadBundle();
    return bundle.get();
}

const STACK_OF(X509_INFO)* ExtraCa() {
    static const InfoStack extra = ReadExtraCa();
    return extra.get();
}

void AddEntries(const STACK_OF(X509_INFO)* infos, X509_STORE* store) {
    // A null stack adds nothing, so a missing extra CA file leaves the store holding just the
    // bundle.
    for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr) {
            X509_STORE_add_cert(store, info->x509);
        }
        if (info->crl != nullptr) {
            X509_STORE_add_crl(store, info->crl);
        }
    }
}

}  // namespace

// Checks run in a fixed order: a null context aborts, a missing bundle fails the initialisation,
// and a store-less context aborts. Only then are the bundle entries added, followed by any extra
// CA entries.
CURLcode LoadCaBundle(CURL*, void* sslContext, void*) {
    if (sslContext == nullptr) {
        platform::DebugPrint("callback parameter sslctx is null\n");
        return CURLE_ABORTED_BY_CALLBACK;
    }
    const STACK_OF(X509_INFO)* bundle = Bundle();
    if (bundle == nullptr) {
        platform::DebugPrint("get CA certificate error\n");
        return CURLE_FAILED_INIT;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store == nullptr) {
        return CURLE_ABORTED_BY_CALLBACK;
    }
    AddEntries(bundle, store);
    AddEntries(ExtraCa(), store);
    return CURLE_OK;
}

}  // namespace down
