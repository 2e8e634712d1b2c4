// The router: on the application loop, the first route whose method and path
// fit answers the request; the response then goes back to the server loop.
#include <string_view>

#include "http_headers/http_headers_internal.h"
#include "http_server/http_server_internal.h"
#include "util/log.h"

namespace {

bool matches(const Route& route, HttpMethod method, std::string_view path) {
    if (route.method != method) return false;
    if (route.prefix) return path.substr(0, route.uri.size()) == route.uri;
    return path == route.uri;
}

void route(Client* client) {
    HttpReqMessage* request = &client->request;
    HttpResMessage* response = &client->response;
    // One final "/" is not part of the path compared; a lone "/" stays.
    std::string_view path = request->urlStr;
    if (path.size() >= 2 && path.back() == '/') path.remove_suffix(1);
    for (const Route& candidate : client->server->routes) {
        if (matches(candidate, request->method, path)) {
            candidate.handler(request, response);
            return;
        }
    }
    VTL_ERROR("Not a valid route: %.*s\n", static_cast<int>(path.size()), path.data());
    response->appendToBuf(routerNotFoundHead, 0);
    response->appendToBuf(routerNotFoundBody, 0);
}

}  // namespace

void generateResponse(Client* client) noexcept {
    VTL_ASSERT_APPLICATION_THREAD(client->server);
    try {
        route(client);
    } catch (...) {
        // Nothing may unwind into libevent. Half a response is worse than
        // none: the connection closes empty.
        VTL_ERROR("HTTP route handler failed: %s\n", client->request.urlStr.c_str());
        client->response.buf.clear();
    }
    addContentLength(&client->response);
    client->server->toServer.post(client, onResponseGenerated);
}
