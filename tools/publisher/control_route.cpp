/*
 * Registers the /__control endpoints that tests use on the shared ServeState. They set or clear
 * per-path faults, which the file route then reads from state.faults, and they read back what
 * state.requests has noted for a path. Each handler is wrapped by LocalOnly, which answers 403
 * unless the peer is a loopback address.
 */
#include "tools/publisher/control_route.h"

#include "tools/publisher/fault.h"

namespace publisher {
namespace {

bool FromLoopback(const httplib::Request& request) {
    const std::string& peer = request.remote_addr;
    // rfind at position 0 is a prefix test. It accepts any 127.x IPv4 peer, IPv6 ::1, and IPv4
    // loopback written as an IPv4-mapped IPv6 address.
    return peer.rfind("127.", 0) == 0 || peer == "::1" || peer.rfind("::ffff:127.", 0) == 0;
}

void Answer(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain");
}

// Wraps a control handler so that only local peers reach it.
httplib::Server::Handler LocalOnly(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        if (!FromLoopback(request)) {
            Answer(response, 403, "control is local only\n");
            return;
        }
        handler(request, response);
    };
}

}  // namespace

void AddControlRoutes(httplib::Server& server, ServeState& state) {
    server.Post("/__control/fault", LocalOnly([&state](const httplib::Request& request, httplib::Response& response) {
                    const std::string path = request.get_param_value("path");
                    const auto fault = ParseFault(request.get_param_value("fault"));
                    // The path must be absolute and the fault must parse; for example
                    // path=/1/morvane.7z with fault=close=1024.
                    if (path.empty() || path.front() != '/' || !fault) {
                        Answer(response, 400, "bad fault: need path=/... and a known fault\n");
                        return;
                    }
                    // Setting a fault on a path that already has one replaces it.
                    state.faults.Set(path, *fault);
                    Answer(response, 200, "ok\n");
                }));
    server.Post("/__control/clear", LocalOnly([&state](const httplib::Request&, httplib::Response& response) {
                    state.faults.Clear();
                    Answer(response, 200, "ok\n");
                }));
    server.Get("/__control/requests", LocalOnly([&state](const httplib::Request& request, httplib::Response& response) {
                   // The answer is three lines: the count, the last Range header as text, and
                   // parts, each as key=value.
                   const auto seen = state.requests.Get(request.get_param_value("path"));
                   Answer(response, 200,
                          "count=" + std::to_string(seen.count) + "\nrange=" + seen.lastRange +
                              "\nparts=" + std::to_string(seen.parts) + "\n");
               }));
}

}  // namespace publisher
