// REST trees: each level of a path either lists its children as a JSON array
// or passes the request to the child named by the next path piece. A route
// module builds its trees with a TreeBuilder, which hands every endpoint it
// makes to the server (http_server_get_endpointers), so that the server
// deletes them at the end, and registers each root once per method
// (addEndpoint). Endpoints never look at the method.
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

// Builds the trees of one server, bottom up: every endpoint it makes belongs
// to the server from then on. Children are given as callbacks (an inner
// endpoint's callback(), or a leaf's HttpRestEndpoint::callback(handler)).
class TreeBuilder {
public:
    using Children = std::map<std::string, HttpRestEndpoint::Callback>;

    explicit TreeBuilder(HttpServer* server) : server(server) {}

    // An endpoint with children of fixed names.
    HttpRestEndpoint* fixed(const Children& children);
    // An endpoint whose children are leaves over route handlers.
    HttpRestEndpoint* leaves(const std::map<std::string, RouteHandler>& handlers);
    // An endpoint whose children are the resources `list()` returns (pointers
    // to objects with an `id`), read anew at each request, each one named
    // by its id, found by `find(id)` (null for none) and served by `child`.
    template <typename List, typename Find>
    HttpRestEndpoint* resources(List list, Find find, HttpRestEndpoint::Callback child) {
        auto ids = [list] {
            std::vector<std::string> found;
            for (const auto* resource : list()) found.push_back(resource->id);
            return found;
        };
        auto has = [find](const std::string& id) { return find(id) != nullptr; };
        return own(new HttpRestComponentDynamicEndpoint(ids, has, std::move(child)));
    }
    // Registers `root` under `path` (a final "*" makes it a prefix route) for `method`.
    void install(HttpRestEndpoint* root, HttpMethod method, const std::string& path);

private:
    HttpRestEndpoint* own(HttpRestEndpoint* endpoint);

    HttpServer* server;
};

template <typename Key, typename Value>
std::vector<Key> mapKeys(const std::map<Key, Value>& map) {
    std::vector<Key> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

}  // namespace nmos
}  // namespace vantrel
