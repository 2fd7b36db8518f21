/*
 * Two libcurl queries over https follow one pattern: a fresh handle from MakeCurlHandle with
 * SetSecureOptions, options set, one curl_easy_perform, then the result and response code turned
 * into a TransferFailure. HttpsRemoteSize sends a body-less request, reads the announced length
 * and aborts when a given stop flag is raised. HttpsGetText collects at most kMaxText bytes into a
 * local string and hands it over only on a 2xx success.
 */
#include "down/https_query.h"

#include <cstdio>

#include "down/curl_handle.h"
#include "down/stop_flag.h"
#include "platform/debug_log.h"

namespace down {
namespace {

// Together with the next constant, a transfer that moves under 1 byte per second for 10 seconds in
// a row is aborted by curl.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 10;
constexpr long kTextTimeoutSeconds = 2;
// 1 << 20 is 1048576 bytes; AppendText refuses the block that would go past it.
constexpr std::size_t kMaxText = 1 << 20;

// Any nonzero return makes curl abort the transfer, so a raised flag ends the request at its next
// progress call.
int AbortWhenStopped(void* stopFlag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return StopRaised(static_cast<const std::int32_t*>(stopFlag)) ? 1 : 0;
}

std::size_t AppendText(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* text = static_cast<std::string*>(userData);
    const std::size_t bytes = size * count;
    if (text->size() + bytes > kMaxText) {
        return 0;  // not the short file it should be
    }
    text->append(data, bytes);
    return bytes;
}

}  // namespace

double HttpsRemoteSize(const std::string& url, const std::int32_t* stopFlag, bool printErrors,
                       TransferFailure* failure) {
    TransferFailure ignored = TransferFailure::kNone;
    TransferFailure& reason = failure != nullptr ? *failure : ignored;
    // Preset to kOther so every early return below reports kOther without setting it again; only a
    // length of 0 or more clears it.
    reason = TransferFailure::kOther;
    CurlHandle handle = MakeCurlHandle();
    if (!handle) {
        return -1;
    }
    CURL* h = handle.get();
    bool ok = SetSecureOptions(h, true);
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    curl_easy_setopt(h, CURLOPT_HEADER, 0L);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    if (stopFlag != nullptr) {
        // curl calls the transfer-info function only while progress is turned on.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AbortWhenStopped);
        // curl keeps user data as a non-const pointer; AbortWhenStopped only reads through it.
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::int32_t*>(stopFlag));
    }
    if (!ok) {
        return -1;
    }
    CURLcode result = curl_easy_perform(h);
    if (result != CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        reason = ClassifyTransfer(result, status, 0);
        if (printErrors) {
            platform::DebugPrint("curl_easy_perform() failed:  %s\n", curl_easy_strerror(result));
        }
        return -1;
    }
    curl_off_t length = -1;
    // curl reports -1 here when the answer carried no length; that value is returned with the
    // reason still kOther.
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
        return -1;
    }
    if (length >= 0) reason = TransferFailure::kNone;
    return static_cast<double>(length);
}

int HttpsGetText(const std::string& url, std::string* text, TransferFailure* failure) {
    TransferFailure ignored = TransferFailure::kNone;
    TransferFailure& reason = failure != nullptr ? *failure : ignored;
    reason = TransferFailure::kOther;
    CurlHandle handle = MakeCurlHandle();
    if (!handle || text == nullptr) {
        return -1;
    }
    CURL* h = handle.get();
    // Collected apart from *text so that a failed or refused transfer leaves the caller's string
    // as it was.
    std::string received;
    bool ok = SetSecureOptions(h, false);
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kTextTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendText);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    if (!ok) {
        return -1;
    }
    const CURLcode result = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK) {
        // A text over its limit is refused by the writer: not a damaged file, another file.
        reason = result == CURLE_WRITE_ERROR ? TransferFailure::kOther : ClassifyTransfer(result, status, 0);
        return -1;
    }
    // FAILONERROR already fails statuses from 400 up; this also refuses any other status outside
    // 2xx, such as a final 3xx, with the reason still kOther.
    if (status < 200 || status > 299) {
        return -1;
    }
    *text = std::move(received);
    reason = TransferFailure::kNone;
    return 1;
}

}  // namespace down
