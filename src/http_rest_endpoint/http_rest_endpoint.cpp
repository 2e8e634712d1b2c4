#include "http_rest_endpoint/http_rest_endpoint.h"

#include <algorithm>

#include <cjson/cJSON.h>

#include "http_headers/http_headers.h"
#include "util/log.h"
#include "util/string_util.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {
namespace {

// 200 with the names, sorted, each with a final "/", as a JSON array.
void appendListing(HttpResMessage* response, std::vector<std::string> names) {
    // Sorted before the slash is added, so the bare names set the order: "a" comes before "a-b",
    // though "a/" would sort after "a-b/".
    std::sort(names.begin(), names.end());
    for (std::string& name : names) name += '/';
    JsonArray array = vtl_json_create_array(names);
    JsonText text = vtl_json_to_str(array.get());
    response->appendToBuf(header, 0);
    if (text) response->appendToBuf(text.get(), 0);
}

// The piece comes from the request target: escaped, so that no target can
// break the JSON of the body.
void appendNotFound(HttpResMessage* response, const std::string& piece) {
    std::string body = "{\"code\": 404,\r\n\"error\": \"Resource " + vtl_json_string_content(piece) +
                       " does not exist\",\r\n\"debug\": null}";
    response->appendToBuf(header404, 0);
    response->appendToBuf(body);
}

}  // namespace

void HttpRestEndpoint::addEndpoint(HttpServer* server, HttpMethod method, const std::string& path) {
    size_t depth = splitString(path, '/').size();
    http_server_add_route(server, method, path.c_str(),
                          [this, depth](HttpReqMessage* request, HttpResMessage* response) {
                              std::vector<std::string> parts = splitString(request->urlStr, '/');
                              VTL_TRACE("index %zu of %zu parts\n", depth, parts.size());
                              handle(parts, depth, request, response);
                          });
}

HttpRestEndpoint::Callback HttpRestEndpoint::callback() {
    return [this](const std::vector<std::string>& parts, size_t index, HttpReqMessage* request,
                  HttpResMessage* response) { handle(parts, index, request, response); };
}

HttpRestEndpoint::Callback HttpRestEndpoint::callback(const RouteHandler& handler) {
    // The handler is captured by copy, so the leaf does not depend on the caller's map.
    return [handler](const std::vector<std::string>&, size_t, HttpReqMessage* request, HttpResMessage* response) {
        handler(request, response);
    };
}

HttpRestComponentStaticEndpoint::HttpRestComponentStaticEndpoint(const std::map<std::string, Callback>& children)
    : children(children) {}

void HttpRestComponentStaticEndpoint::handle(const std::vector<std::string>& parts, size_t index,
                                             HttpReqMessage* request, HttpResMessage* response) {
    VTL_TRACE("index %zu of %zu parts\n", index, parts.size());
    // Keeps parts[index] below in range: at index 2, two parts give the listing, while a third is
    // looked up and its child starts at 3.
    if (index >= parts.size()) {  // the request names this endpoint itself
        appendListing(response, mapKeys(children));
        return;
    }
    auto child = children.find(parts[index]);
    if (child != children.end()) {
        child->second(parts, index + 1, request, response);
        return;
    }
    appendNotFound(response, parts[index]);
}

HttpRestComponentDynamicEndpoint::HttpRestComponentDynamicEndpoint(Ids ids, Callback child)
    : ids(std::move(ids)), child(std::move(child)) {}

HttpRestComponentDynamicEndpoint::HttpRestComponentDynamicEndpoint(Ids ids, Has has, Callback child)
    : ids(std::move(ids)), has(std::move(has)), child(std::move(child)) {}

void HttpRestComponentDynamicEndpoint::handle(const std::vector<std::string>& parts, size_t index,
                                              HttpReqMessage* request, HttpResMessage* response) {
    VTL_TRACE("index %zu of %zu parts\n", index, parts.size());
    if (index >= parts.size()) {  // the request names this endpoint itself
        appendListing(response, ids());
        return;
    }
    bool known;
    if (has) {
        known = has(parts[index]);
    } else {
        const std::vector<std::string> all = ids();
        known = std::find(all.begin(), all.end(), parts[index]) != all.end();
    }
    if (known) {
        child(parts, index + 1, request, response);
        return;
    }
    appendNotFound(response, parts[index]);
}

HttpRestEndpoint* TreeBuilder::fixed(const Children& children) {
    return own(new HttpRestComponentStaticEndpoint(children));
}

HttpRestEndpoint* TreeBuilder::leaves(const std::map<std::string, RouteHandler>& handlers) {
    Children children;
    for (const auto& leaf : handlers) children.emplace(leaf.first, HttpRestEndpoint::callback(leaf.second));
    return fixed(children);
}

void TreeBuilder::install(HttpRestEndpoint* root, HttpMethod method, const std::string& path) {
    root->addEndpoint(server, method, path);
}

HttpRestEndpoint* TreeBuilder::own(HttpRestEndpoint* endpoint) {
    http_server_get_endpointers(server)->push_back(endpoint);
    return endpoint;
}

}  // namespace nmos
}  // namespace vantrel
