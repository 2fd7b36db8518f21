/*
 * Registers the analytics POST route, which stores each request in the event log and answers JSON
 * with code 0, or status 500 and code 1 when it was not stored.
 */
#include "tools/publisher/event_route.h"

namespace publisher {

void AddEventRoute(httplib::Server& server, ServeState& state) {
    server.Post("/mobile/event", [&state](const httplib::Request& request, httplib::Response& response) {
        if (!state.events.Append(request)) {
            response.status = 500;
            response.set_content("{\"code\":1,\"msg\":\"event not stored\"}", "application/json");
            return;
        }
        response.status = 200;
        response.set_content("{\"code\":0,\"msg\":\"ok\"}", "application/json");
    });
}

}  // namespace publisher
