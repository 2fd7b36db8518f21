/*
 * Rebuilds a request head from the parsed request. It drops the four address entries the library
 * adds from a copy of the headers. It then joins the request line, each remaining header as "Name:
 * value" with CRLF, and a closing blank line.
 */
#include "tools/publisher/request_head.h"

#include <iterator>

namespace publisher {
namespace {

// The library files the connection's addresses among the headers, after the received ones.
void DropAddedHeader(httplib::Headers& headers, const std::string& name, const std::string& value) {
    const auto [begin, end] = headers.equal_range(name);
    // Scanning backwards from the last entry of that name leaves a client-sent header with the
    // same name and value in place. Only one entry is removed.
    for (auto it = end; it != begin;) {
        --it;
        if (it->second == value) {
            headers.erase(it);
            return;
        }
    }
}

}  // namespace

std::string RequestHead(const httplib::Request& request) {
    httplib::Headers headers = request.headers;
    DropAddedHeader(headers, "REMOTE_ADDR", request.remote_addr);
    DropAddedHeader(headers, "REMOTE_PORT", std::to_string(request.remote_port));
    DropAddedHeader(headers, "LOCAL_ADDR", request.local_addr);
    DropAddedHeader(headers, "LOCAL_PORT", std::to_string(request.local_port));

    std::string head = request.method + " " + request.target + " " + request.version + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    return head;
}

}  // namespace publisher
