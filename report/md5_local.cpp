/*
 * Computes the MD5 digest of a text with OpenSSL as uppercase hexadecimal, two characters per byte
 * (32 for MD5), or an empty string when digesting fails.
 */
#include "report/md5_local.h"

#include <openssl/evp.h>

#include <cstdio>

namespace verify {

std::string Md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) {
        return {};
    }
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace verify
