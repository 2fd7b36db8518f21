#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "down/net/http_client.h"

namespace httptest {

constexpr char kUntouched = '#';

// A text fetch into a 260-byte buffer: what it returned and what it left behind.
struct Fetched {
    down::net::TextFetch result = down::net::TextFetch::kNotHttp;
    std::size_t length = 999;
    std::array<char, 260> buffer{};
};

// Fetches `url` into a buffer full of kUntouched, telling HttpFetchText it holds `bufferSize`
// bytes, with the length set to 999 beforehand so that an untouched length shows.
inline Fetched FetchText(const std::string& url, std::size_t bufferSize = 260) {
    Fetched f;
    f.buffer.fill(kUntouched);
    f.result = down::net::HttpFetchText(url, f.buffer.data(), bufferSize, &f.length);
    return f;
}

// `n` copies of `line`, then `last` when it is not empty: an expected log.
inline std::vector<std::string> Times(const std::string& line, int n, const std::string& last = "") {
    std::vector<std::string> lines(static_cast<std::size_t>(n), line);
    if (!last.empty()) lines.push_back(last);
    return lines;
}

}  // namespace httptest
