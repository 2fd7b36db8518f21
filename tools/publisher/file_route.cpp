#include "tools/publisher/file_route.h"

#include <chrono>

#include "tools/publisher/byte_range.h"
#include "tools/publisher/client_presence.h"
#include "tools/publisher/file_body.h"
#include "tools/publisher/served_file.h"

namespace publisher {
namespace {

bool Is(const std::optional<Fault>& fault, FaultKind kind) {
    return fault && fault->kind == kind;
}

// Faults that answer without looking at the file; true when one did.
bool AnswerWithoutFile(const std::optional<Fault>& fault, httplib::Response& response) {
    if (Is(fault, FaultKind::NotFound)) {
        response.status = 404;
        return true;
    }
    if (Is(fault, FaultKind::Redirect)) {
        response.status = 301;
        response.set_header("Location", fault->url);
        return true;
    }
    return false;
}

}  // namespace

void ServeFile(ServeState& state, const httplib::Request& request, httplib::Response& response) {
    const std::string range = request.get_header_value("Range");
    if (request.method == "GET") state.requests.Note(request.path, range, request.has_header("X-Morvane-Fetch"));
    // Ranges are answered here; the library would cut the body a second time. (The request is
    // the library's own non-const object, handed to handlers as const.)
    const_cast<httplib::Request&>(request).ranges.clear();

    const auto fault = state.faults.Find(request.path);
    if (AnswerWithoutFile(fault, response)) return;
    const ServedFile found = FindServedFile(state.root, request.path);
    auto file = found.result == Lookup::Found ? OpenFile::Open(found.file) : nullptr;
    if (!file) {
        // A stall on a path that names no file (a folder, say) is a host that never answers.
        if (Is(fault, FaultKind::Stall)) {
            ClientPresence(request).WaitWhileConnected(std::chrono::seconds(120));
        }
        response.status = found.result == Lookup::Forbidden ? 403 : 404;
        return;
    }

    const std::uint64_t size = file->size();
    const bool honourRange = !Is(fault, FaultKind::NoRange);
    const RangeAnswer answer = honourRange ? AnswerRange(range, size) : RangeAnswer{};
    if (honourRange) response.set_header("Accept-Ranges", "bytes");
    BodySlice slice{file, 0, size};
    switch (answer.kind) {
        case RangeKind::Unsatisfiable:
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        case RangeKind::Partial:
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(answer.first) + "-" +
                                                     std::to_string(answer.last) + "/" + std::to_string(size));
            slice = {file, answer.first, answer.last - answer.first + 1};
            break;
        case RangeKind::Whole: response.status = 200; break;
    }
    // A server that encodes whatever the client asked for: the header, not the encoding.
    if (Is(fault, FaultKind::Encoded)) response.set_header("Content-Encoding", "gzip");
    SetFileBody(response, slice, fault, ClientPresence(request));
}

}  // namespace publisher
