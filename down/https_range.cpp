/*
 * One ranged https GET into a caller's vector: HttpsGetRange builds the range from offset and
 * length, and Append, fed the Received record, takes each block only while the answer is a 206
 * within the wanted count. The vector is replaced only when the whole count arrived.
 */
#include "down/https_range.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "down/curl_handle.h"

namespace down {
namespace {

constexpr std::uint64_t kLargestRange = 64ull << 20;

struct Received {
    // Lets Append read the response code while the body is still arriving.
    CURL* handle = nullptr;
    std::uint64_t wanted = 0;
    std::vector<std::uint8_t>* bytes = nullptr;
};

std::size_t Append(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* into = static_cast<Received*>(userData);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(into->handle, CURLINFO_RESPONSE_CODE, &status);
    // Anything but the part asked for stops the transfer at once.
    if (status != 206 || into->bytes->size() + n > into->wanted) return 0;
    into->bytes->insert(into->bytes->end(), data, data + n);
    return n;
}

}  // namespace

bool HttpsGetRange(const std::string& url, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>* bytes,
                   long timeoutSeconds) {
    // The last check keeps offset + length - 1 from wrapping; for example offset 100 and length 50
    // give the range "100-149".
    if (bytes == nullptr || length == 0 || length > kLargestRange || offset > UINT64_MAX - length) return false;
    CurlHandle handle = MakeCurlHandle();
    if (!handle) return false;
    CURL* h = handle.get();
    // Two 20-digit numbers and a dash fit in 48 chars.
    char range[48];
    std::snprintf(range, sizeof range, "%" PRIu64 "-%" PRIu64, offset, offset + length - 1);
    std::vector<std::uint8_t> got;
    Received into{h, length, &got};
    bool ok = SetSecureOptions(h, true);
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_RANGE, range) == CURLE_OK;
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &into);
    // Tells the host's logs this read of a part from the downloads of the file.
    curl_slist* headers = curl_slist_append(nullptr, "X-Morvane-Fetch: part");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(headers, &curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (!ok || curl_easy_perform(h) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Append stops anything beyond the wanted count, but a shorter answer still ends with
    // CURLE_OK, so the exact count is checked again here.
    if (status != 206 || got.size() != length) return false;
    *bytes = std::move(got);
    return true;
}

}  // namespace down
