#include "down/ca_bundle.h"

#include <cstdio>
#include <memory>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/settings.h"
#include "res/resources.h"

namespace down {
namespace {

constexpr int kBundleId = 6085;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct InfoStackFree {
    void operator()(STACK_OF(X509_INFO)* infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using InfoStack = std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree>;

// Adds every entry of a PEM stream; false when it holds none.
bool AddPemEntries(BIO* bio, X509_STORE* store) {
    InfoStack infos(PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr));
    if (!infos || sk_X509_INFO_num(infos.get()) == 0) {
        return false;
    }
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        if (info->x509 != nullptr) {
            X509_STORE_add_cert(store, info->x509);
        }
        if (info->crl != nullptr) {
            X509_STORE_add_crl(store, info->crl);
        }
    }
    return true;
}

void AddExtraCa(X509_STORE* store) {
    const std::string& file = platform::CurrentSettings().extraCaFile;
    if (file.empty()) {
        return;
    }
    BioPtr bio(BIO_new_file(file.c_str(), "r"));
    if (!bio || !AddPemEntries(bio.get(), store)) {
        std::printf("get extra CA certificate error\n");
    }
}

}  // namespace

CURLcode LoadCaBundle(CURL*, void* sslContext, void*) {
    if (sslContext == nullptr) {
        std::printf("callback parameter sslctx is null\n");
        return CURLE_ABORTED_BY_CALLBACK;
    }
    auto bundle = res::FindResource("CRT", kBundleId);
    if (bundle.data() == nullptr || bundle.empty()) {
        std::printf("get CA certificate error\n");
        return CURLE_FAILED_INIT;
    }
    BioPtr bio(BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size())));
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!bio || store == nullptr) {
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (!AddPemEntries(bio.get(), store)) {
        return CURLE_ABORTED_BY_CALLBACK;
    }
    AddExtraCa(store);
    return CURLE_OK;
}

}  // namespace down
