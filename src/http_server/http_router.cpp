// The router: on the application loop, the first route whose method and path
// fit answers the request; the response then goes back to the server loop.
#include "http_headers/http_headers_internal.h"
#include "http_server/http_server_internal.h"
#include "util/log.h"

namespace {

bool matches(const Route& route, HttpMethod method, const std::string& path) {
    if (route.method != method) return false;
    if (route.prefix) return path.compare(0, route.uri.size(), route.uri) == 0;
    return path == route.uri;
}

void route(Client* client) {
    HttpReqMessage* request = &client->request;
    HttpResMessage* response = &client->response;
    // One final "/" is not part of the path compared; a lone "/" stays.
    std::string path = request->urlStr;
    if (path.size() >= 2 && path.back() == '/') path.pop_back();
    for (const Route& candidate : client->server->routes) {
        if (matches(candidate, request->method, path)) {
            candidate.handler(request, response);
            return;
        }
    }
    VTL_ERROR("Not a valid route: %s\n", path.c_str());
    response->appendToBuf(routerNotFoundHead, 0);
    response->appendToBuf(routerNotFoundBody, 0);
}

}  // namespace

void generateResponse(evutil_socket_t, short, void* arg) noexcept {
    auto* client = static_cast<Client*>(arg);
    try {
        route(client);
    } catch (...) {
        // Nothing may unwind into libevent. Half a response is worse than
        // none: the connection closes empty.
        VTL_ERROR("HTTP route handler failed: %s\n", client->request.urlStr.c_str());
        client->response.buf.clear();
    }
    addContentLength(&client->response);
    queue_on(client->server->serverBase, onResponseGenerated, client);
}
