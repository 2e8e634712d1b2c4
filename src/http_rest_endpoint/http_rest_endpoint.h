// REST trees: each level of a path either lists its children as a JSON array
// or passes the request to the child named by the next path piece. A route
// module builds a tree of endpoints, registers its root once per method with
// addEndpoint, and pushes every endpoint it made into
// http_server_get_endpointers, so that the server deletes them at the end.
// Endpoints never look at the method.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http_server/http_server.h"

namespace vantrel {
namespace nmos {

class HttpRestEndpoint {
public:
    // A child: (parts, index of its first piece, request, response).
    using Callback = std::function<void(const std::vector<std::string>&, size_t, HttpReqMessage*, HttpResMessage*)>;

    virtual ~HttpRestEndpoint() = default;
    // Answers a request whose target was split at "/" into `parts`, of which
    // parts[index] is the first piece this endpoint consumes.
    virtual void handle(const std::vector<std::string>& parts, size_t index, HttpReqMessage* request,
                        HttpResMessage* response) = 0;

    // Registers `path` (a final "*" makes it a prefix route) with a handler that
    // splits the target and calls handle at the depth of `path`.
    void addEndpoint(HttpServer* server, HttpMethod method, const std::string& path);
    // This endpoint as the child of another; holds a plain pointer to it.
    Callback callback();
    // A leaf that calls `handler` and ignores the path pieces.
    static Callback callback(const RouteHandler& handler);
};

// Children with fixed names.
class HttpRestComponentStaticEndpoint : public HttpRestEndpoint {
public:
    explicit HttpRestComponentStaticEndpoint(const std::map<std::string, Callback>& children);
    void handle(const std::vector<std::string>& parts, size_t index, HttpReqMessage* request,
                HttpResMessage* response) override;

    std::map<std::string, Callback> children;
};

// Children named by the ids `ids` returns, asked anew for every request; all
// served by the one `child`. With `has`, a request that names a child asks
// `has` whether the piece is one of the ids instead of listing them all.
class HttpRestComponentDynamicEndpoint : public HttpRestEndpoint {
public:
    using Ids = std::function<std::vector<std::string>()>;
    using Has = std::function<bool(const std::string&)>;

    HttpRestComponentDynamicEndpoint(Ids ids, Callback child);
    HttpRestComponentDynamicEndpoint(Ids ids, Has has, Callback child);
    void handle(const std::vector<std::string>& parts, size_t index, HttpReqMessage* request,
                HttpResMessage* response) override;

    Ids ids;
    Has has;  // may be empty
    Callback child;
};

// A static endpoint whose children are the leaves `leaves` (piece to handler),
// registered under `path` for `method` and handed to the server, which owns it.
void addLeafEndpoint(HttpServer* server, HttpMethod method, const std::string& path,
                     const std::map<std::string, RouteHandler>& leaves);

template <typename Key, typename Value>
std::vector<Key> mapKeys(const std::map<Key, Value>& map) {
    std::vector<Key> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

}  // namespace nmos
}  // namespace vantrel
