#include "verify/md5_hex.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace verify {

std::string Md5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16) {
        return {};
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(32);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    // The digest signs reports; leave no copy of it on the stack.
    OPENSSL_cleanse(digest, sizeof digest);
    return hex;
}

}  // namespace verify
