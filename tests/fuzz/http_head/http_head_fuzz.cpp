// The socket client's reading of a response head: status, head end, header values, lengths.
#include "down/net/http_response.h"
#include "tests/fuzz/fuzz_kit.h"

namespace net = down::net;
using fuzzkit::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view block = fuzzkit::Text(data, size);
    const int status = net::ResponseStatus(block);
    // Three characters with a leading minus sign can spell as low as -99.
    Require(status >= -99 && status <= 999, "a status is what three characters can spell");

    const auto end = net::HeadEnd(block);
    // The end is the offset just past "\r\n\r\n"; for "HTTP/1.1 200 OK\r\n\r\n", 19 bytes long, it
    // is 19.
    Require(!end || (*end >= 4 && *end <= block.size() && block.substr(*end - 4, 4) == "\r\n\r\n"),
            "the head ends just past its blank line");

    for (const char* name : {"Location", "Content-Range", "Content-Length", "Content-Encoding"}) {
        const auto value = net::HeaderValue(block, name, 64);
        Require(!value || end, "headers are read only from a whole head");
        Require(!value || value->size() < 64, "a value stays under its limit");
        Require(!value || value->find("\r\n") == std::string::npos, "a value never spans lines");
        // Dereferencing *end here depends on the check two lines above, which guarantees a head
        // end whenever a value was found.
        Require(!value || block.substr(0, *end).find(*value) != std::string_view::npos, "a value comes from the head");
    }
    const auto length = net::ContentLength(block);
    Require(!length || *length >= 0, "a length is never negative");
    // PlainBody may only report true once the head end is present.
    Require(!net::PlainBody(block) || end, "a body is only judged plain from a whole head");
    return 0;
}
