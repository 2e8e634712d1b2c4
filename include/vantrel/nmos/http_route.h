// The host's own HTTP routes: added to the node's server (Node::httpServer)
// while Application::addRoutes or System::addHttpRoutes runs, before the
// IS-04 and IS-05 routes, so a host route wins over theirs. A handler runs on
// the node thread with the parsed request and writes the raw response into
// HttpResMessage: status line, heads, a blank line, then the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vantrel/nmos/export.h"

// Methods the router distinguishes; every other method the parser knows
// (HEAD, CONNECT, TRACE, WebDAV...) is OTHER, which no route answers.
enum class HttpMethod : int32_t { GET = 0, POST = 1, PUT = 2, DELETE = 3, PATCH = 4, OPTIONS = 5, OTHER = 6 };

// One parsed HTTP request, as every route handler receives it. The server
// thread fills it; the handler reads it on the application loop after the
// hand-over and it is not changed again.
struct HttpReqMessage {
    HttpMethod method = HttpMethod::OTHER;  // set when the request is complete
    const char* url = nullptr;              // target as received (path and query); into urlStr; null until complete
    std::string urlStr;
    // Names exactly as received (case-sensitive); a repeated name keeps its
    // last value; a header with an empty value is not stored.
    std::map<std::string, std::string> headers;
    std::string headerField;     // scratch while parsing
    std::string headerValue;     // scratch while parsing
    const char* body = nullptr;  // NUL-terminated, "" when none; into bodyStr; null until complete
    std::string bodyStr;         // de-chunked
};

// The raw response a route handler writes: head and body exactly as they go
// on the wire, but for the one line the server adds: "Content-Length" when the
// answer has a body and its head says neither its length nor its framing. The
// server closes the connection after sending it.
struct VANTREL_NMOS_EXPORT HttpResMessage {
    HttpResMessage();  // reserves kReservedBytes
    // Appends `length` bytes of `data`; a length of 0 or less appends the
    // NUL-terminated text at `data`. A short buffer grows geometrically, so a
    // response written in many small pieces costs time in proportion to its size.
    void appendToBuf(const char* data, int length);
    void appendToBuf(const std::string& text);  // every byte of `text`

    std::vector<char> buf;  // no terminator

    // Room for a typical JSON page without growing.
    static constexpr size_t kReservedBytes = 9216;
};

// Called on the application loop; the request is read-only by then.
using RouteHandler = std::function<void(HttpReqMessage*, HttpResMessage*)>;

struct HttpServer;  // opaque

// Appends a route. A `uri` ending in "*" is a prefix route for the text before
// the "*"; otherwise the path must be equal (one final "/" of the request is
// ignored). Routes are tried in the order of addition; the first match answers.
// Returns the new number of routes.
VANTREL_NMOS_EXPORT size_t http_server_add_route(HttpServer* server, HttpMethod method, const char* uri,
                                                 const RouteHandler& handler);
