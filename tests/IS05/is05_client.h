// Requests to a node's Connection API with curl, and the exact heads the
// node answers with, written out as a client expects them.
#pragma once

#include <string>

#include "node/node.h"

namespace is05_test {

// Lines every head of the node carries, as literals.
constexpr char kCorsLines[] =
    "Access-Control-Allow-Headers: Content-Type,Accept\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Max-Age: 3600\r\n";
constexpr char kAllMethods[] = "GET, PUT, POST, HEAD, OPTIONS, DELETE, PATCH";

// "HTTP/1.1 200 OK" ... with "Content-Type: application/json" (no charset).
// The two head constants are for use at run time, not in static initialisers;
// the functions may be called in them.
extern const std::string kOkHead;
// A head of the canned family, with the charset, for `statusLine`.
std::string cannedHead(const std::string& statusLine);
// A head whose Allow-Methods line lists `methods` (no charset).
std::string methodsHead(const std::string& statusLine, const std::string& methods);
// The head of a transport file.
extern const std::string kSdpHead;
// The 404 of a tree level that has no child `piece` (as escaped in the body).
std::string endpointNotFound(const std::string& piece);

// A JSON text of `depth` arrays inside one another around `inner`.
std::string nested(size_t depth, const std::string& inner = "");

// The response as received (head and body) to `method` of `url`, with
// `body` as a JSON request body when it is not empty.
std::string request(const std::string& method, const std::string& url, const std::string& body = "");

// Ids of the node's resources by configuration name ("" when none).
std::string senderId(vantrel::nmos::Node* node, const std::string& name);
std::string receiverId(vantrel::nmos::Node* node, const std::string& name);

// cJSON's formatted print of the JSON text, the form the node sends its
// documents in.
std::string formatted(const std::string& json);

}  // namespace is05_test
